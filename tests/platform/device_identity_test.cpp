/*
 * Checks how the device id, the install date and the values derived from them are created, stored
 * and found again. Both live in the registry and in a secure store; reads try the registry first,
 * except in portable mode, which leaves it out. The utilities cache what they read, so a test that
 * changes the stores must call nextRun() before asking again. The clock is fixed in SetUp, which
 * makes ages, dates and time-based ids exact.
 */
#include <gtest/gtest.h>
#include <QRegularExpression>

#include "foundation/clock.h"
#include "foundation/fnv1a.h"
#include "foundation/path_utils.h"
#include "platform/device_identity.h"
#include "platform/file_secure_store.h"
#include "platform/os_version.h"
#include "platform/registry.h"
#include "support/temp_profile_dir.h"

namespace {

constexpr qint64 kNowMs = 1780880707123LL;  // 2026-06-08 01:05:07.123 UTC
const QString kKey = "Software\\Zelvin";

// Keeps a missing value apart from an empty one: the first gives nullopt, the second an empty
// string. The table tests compare both.
std::optional<QString> registryText(const char* name)
{
    const auto v = Registry::currentUser().value(kKey, name);
    return v ? std::optional<QString>(v->data.toString()) : std::nullopt;
}

// Opens a store of its own instead of going through SecureStorageUtils, so it shows what was
// stored and not what an instance there holds.
std::optional<QString> secureText(const char* key)
{
    QString error;
    return SecureStore::create()->read(key, &error);
}

// A failed ASSERT returns from this helper alone; the calling test goes on with the failure
// recorded.
void putSecure(const char* key, const QString& value)
{
    QString error;
    ASSERT_TRUE(SecureStore::create()->write(key, value, &error)) << error.toStdString();
}

// Stands for a new run: the cached identity is forgotten, the stores stay.
void nextRun()
{
    // All three hold state of their own. If one kept it, a value from the run before could be
    // answered without a look at the stores.
    Did::resetForTest();
    InstallDateUtils::resetForTest();
    SecureStorageUtils::resetForTest();
}

class DeviceIdentityTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        setNow(kNowMs);
    }
    void TearDown() override
    {
        // The clock is global, so the fixed source has to be taken out or it would last into later
        // tests.
        Clock::reset();
        TempProfileDir::TearDown();
    }
    static void setNow(qint64 ms)
    {
        // The source captures the time by value and returns the same instant until setNow is
        // called again. Milliseconds become microseconds here.
        Clock::setSource([ms] {
            LocalTime t;
            t.usecSinceEpoch = ms * 1000;
            return t;
        });
    }
};

TEST_F(DeviceIdentityTest, FirstStartWritesOneIdToBothPlacesAndTheNextStartReadsIt)
{
    const QString did = Did::getDid();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(did).hasMatch()) << did.toStdString();
    EXPECT_EQ(registryText("did"), did);
    EXPECT_EQ(secureText("ZelvinDevId"), did);
    EXPECT_TRUE(Did::getFirstTime());
    // Asking again within the same run gives the same id and does not make a new one.
    EXPECT_EQ(Did::getDid(), did);

    nextRun();
    EXPECT_EQ(Did::getDid(), did);
    // The id was found and not made, so this run is no longer the first, although the clock has
    // not moved.
    EXPECT_FALSE(Did::getFirstTime());
}

TEST_F(DeviceIdentityTest, IdIsReadFromRegistryThenSecureStoreAndNotCopied)
{
    struct Case {
        const char* name;
        std::optional<QString> registry;
        std::optional<QString> secure;
        bool portable;
        const char* expected;  // nullptr: a new id
    };
    // An empty value counts as missing in either place. The last case has an id in the registry
    // and still gets a new one, because portable mode does not look there.
    const Case cases[] = {
        {"registry wins", "aaaa", "bbbb", false, "aaaa"},
        {"empty registry value", "", "bbbb", false, "bbbb"},
        {"secure store only", std::nullopt, "bbbb", false, "bbbb"},
        {"registry only", "aaaa", std::nullopt, false, "aaaa"},
        {"portable ignores the registry", "aaaa", "bbbb", true, "bbbb"},
        {"portable, nothing stored", "aaaa", std::nullopt, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the key, so a value from the case before cannot answer for it.
        Registry::currentUser().removeKey(kKey);
        // An empty string stands for an absent entry in the secure store, so each case overwrites
        // what the last one left.
        putSecure("ZelvinDevId", c.secure.value_or(""));
        if (c.registry)
            Registry::currentUser().setValue(kKey, "did", {RegistryValueType::string, *c.registry});
        // The mode must be set before nextRun() and the first read, since the id is then cached
        // for the run.
        PathUtils::setProfileDirForTest(path(), c.portable);
        nextRun();

        const QString did = Did::getDid();
        if (c.expected) {
            EXPECT_EQ(did, QString(c.expected));
            EXPECT_FALSE(Did::getFirstTime());
            // An id found in one place is not written to the other: both still hold what the case
            // put there.
            EXPECT_EQ(registryText("did"), c.registry);
            EXPECT_EQ(secureText("ZelvinDevId"), c.secure.value_or(""));
        } else {
            EXPECT_EQ(did.size(), 32);
            EXPECT_TRUE(Did::getFirstTime());
            EXPECT_EQ(secureText("ZelvinDevId"), did);
            EXPECT_EQ(registryText("did"), c.registry);  // portable mode leaves the registry alone
        }
    }
}

TEST_F(DeviceIdentityTest, FirstTimeEndsAfterTwentyFourWholeHoursForGood)
{
    Did::getDid();
    EXPECT_TRUE(Did::getFirstTime());
    // Age is counted in whole hours and must exceed 24. One millisecond short of 25 hours still
    // counts as 24, so the first time lasts; at 25 hours it ends.
    setNow(kNowMs + 24 * 3600000LL + 3599999);
    EXPECT_TRUE(Did::getFirstTime());
    setNow(kNowMs + 25 * 3600000LL);
    EXPECT_FALSE(Did::getFirstTime());
    // Turning the clock back to the start does not bring the first time back: once it has ended,
    // the answer stays false.
    setNow(kNowMs);
    EXPECT_FALSE(Did::getFirstTime());
}

TEST_F(DeviceIdentityTest, InstallDateTable)
{
    // Install dates are kept in whole seconds, so the milliseconds of the fixed time are cut off.
    const qint64 now = kNowMs / 1000;
    struct Case {
        const char* name;
        std::optional<QString> registry;
        std::optional<QString> secure;
        bool portable;
        qint64 expected;
        bool rewritten;
    };
    // Zero and text that is no number count as missing and lead on to the secure store. A date in
    // the future is not believed: now + 3600 is replaced by now and written again, just as when
    // nothing is stored.
    const Case cases[] = {
        {"registry value", QString::number(now - 100), QString::number(now - 5), false, now - 100, false},
        {"registry zero falls back", "0", QString::number(now - 5), false, now - 5, false},
        {"registry not a number", "soon", QString::number(now - 5), false, now - 5, false},
        {"one hour in the future", QString::number(now + 3600), std::nullopt, false, now, true},
        {"nothing stored", std::nullopt, std::nullopt, false, now, true},
        {"portable reads the secure store", QString::number(now - 100), QString::number(now - 5), true,
         now - 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registry::currentUser().removeKey(kKey);
        putSecure("ZelvinInstallDate", c.secure.value_or(""));
        if (c.registry)
            Registry::currentUser().setValue(kKey, "installDate", {RegistryValueType::string, *c.registry});
        PathUtils::setProfileDirForTest(path(), c.portable);
        nextRun();

        EXPECT_EQ(InstallDateUtils::getTS(), c.expected);
        if (c.rewritten) {
            EXPECT_EQ(secureText("ZelvinInstallDate"), QString::number(now));
            EXPECT_EQ(registryText("installDate"), c.portable ? c.registry : QString::number(now));
        } else {
            // Falling back does not repair the registry: the unusable 0 or soon stays as it was.
            EXPECT_EQ(registryText("installDate"), c.registry);
        }
    }
}

TEST_F(DeviceIdentityTest, PortableModeKeepsIdentityOutOfTheRegistryButNotAccessibility)
{
    PathUtils::setProfileDirForTest(path(), true);
    const QString did = Did::getDid();
    InstallDateUtils::getTS();
    // This setting goes to the registry in portable mode as well, unlike the id and the install
    // date.
    AppRegistryUtils::setValue("accessibility", RegistryValueType::dword, 1);

    EXPECT_FALSE(registryText("did"));
    EXPECT_FALSE(registryText("installDate"));
    EXPECT_EQ(secureText("ZelvinDevId"), did);
    EXPECT_EQ(secureText("ZelvinInstallDate"), QString::number(kNowMs / 1000));
    EXPECT_EQ(AppRegistryUtils::getValue("accessibility", RegistryValueType::dword), QVariant(1));
    // A value is answered only with the type it was written with.
    EXPECT_FALSE(AppRegistryUtils::getValue("accessibility", RegistryValueType::string));
}

// A store that fails every call, to see the retry on the second instance.
class BrokenStore : public SecureStore {
public:
    std::optional<QString> read(const QString&, QString* error) override
    {
        *error = "locked";
        return std::nullopt;
    }
    bool write(const QString&, const QString&, QString* error) override
    {
        *error = "locked";
        return false;
    }
};

TEST_F(DeviceIdentityTest, SecureStoreFailuresRetryOnceOnASecondInstance)
{
    putSecure("ZelvinDevId", "cccc");
    // Counts the instances the factory hands out: the first one fails, any later one works on the
    // real file.
    int created = 0;
    const QString file = secureStoreFile();
    SecureStore::setFactoryForTest([&created, file]() -> std::unique_ptr<SecureStore> {
        if (created++ == 0)
            return std::make_unique<BrokenStore>();
        return std::make_unique<FileSecureStore>(file);
    });
    // The read fails on the first instance, creates a second and gets its answer there.
    EXPECT_EQ(SecureStorageUtils::read("ZelvinDevId"), QString("cccc"));
    SecureStorageUtils::write("other", "v");
    // Still two after the write: the working instance was kept and used again.
    EXPECT_EQ(created, 2);
    EXPECT_EQ(FileSecureStore(file).read("other", nullptr), QString("v"));

    // Drops the kept instance; otherwise it would go on answering and the new factory would never
    // be asked.
    SecureStorageUtils::resetForTest();
    SecureStore::setFactoryForTest([] { return std::make_unique<BrokenStore>(); });
    // With the second instance failing too, the read gives up and reports no value.
    EXPECT_EQ(SecureStorageUtils::read("ZelvinDevId"), std::nullopt);
    SecureStorageUtils::write("x", "y");  // nothing happens, nothing escapes
}

TEST_F(DeviceIdentityTest, HardwareIdIsAStableHashOfTheDeviceId)
{
    // Known results of 64-bit FNV-1a: empty input gives the offset basis unchanged. A change here
    // would give every device another hardware id.
    EXPECT_EQ(Fnv1a::hash64(""), 14695981039346656037ULL);
    EXPECT_EQ(Fnv1a::hash64("a"), 12638187200555641996ULL);

    // A fixed id, read in a new run, makes the expected hardware id a constant.
    putSecure("ZelvinDevId", "0190a5e5c8a07cc1b2c3d4e5f6a7b8c9");
    nextRun();
    EXPECT_EQ(HwidUtils::getHwid(), QString("NDc0MjkxNjk2MzkzMDM2NzQ5"));

    struct FixedOs : OsVersion {
        OsVersionInfo info() const override { return {10, 0, 19045, "Windows 10 Pro"}; }
    };
    OsVersion::setForTest(std::make_unique<FixedOs>());
    // The header carries the hardware id in lower case, while getHwid() keeps its mixed case. The
    // version is major and minor alone, so build 19045 does not appear, and the system's name
    // stays Linux whatever the version info says.
    const QList<QPair<QString, QString>> expected = {{"x-hwid", "ndc0mjkxnjk2mzkzmdm2nzq5"},
                                                     {"x-device-os", "Linux"},
                                                     {"x-ver-os", "10.0"},
                                                     {"x-device-model", "Windows 10 Pro"}};
    EXPECT_EQ(HwidUtils::getHwidHeaders(), expected);

    OsVersion::resetForTest();
    // Without the test's version the numbers are zero, and the header says 0.0 instead of being
    // left out.
    EXPECT_EQ(OsVersion::current().info().majorVersion, 0u);
    EXPECT_EQ(HwidUtils::getHwidHeaders().at(2).second, QString("0.0"));
}

TEST_F(DeviceIdentityTest, Uuid7CarriesTheTimeVersionAndVariant)
{
    const QUuid a = Uuid7::generate();
    const QUuid b = Uuid7::generate();
    // The clock stands still, so the two ids share their time and must differ in the remaining
    // bits.
    EXPECT_NE(a, b);
    const QByteArray bytes = a.toRfc4122();
    EXPECT_EQ(quint8(bytes[6]) >> 4, 7);       // version
    EXPECT_EQ(quint8(bytes[8]) & 0xC0, 0x80);  // variant
    quint64 ms = 0;
    // The first six bytes are the time in milliseconds, highest byte first.
    for (int i = 0; i < 6; ++i)
        ms = (ms << 8) | quint8(bytes[i]);
    EXPECT_EQ(ms, quint64(kNowMs));

    setNow(kNowMs + 1);
    // With the time in front, ids compare in order of creation even as text: one millisecond more
    // is enough to sort after the first id, whatever the random bits are.
    EXPECT_GT(Did::newUUID(), a.toString(QUuid::Id128));
    EXPECT_EQ(InstallReferrerUtils::getString(), QString("linux"));
}

}  // namespace
