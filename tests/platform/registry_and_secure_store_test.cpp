/*
 * Checks two stores that keep their data in plain files: a registry of typed values under
 * backslash-separated key paths, and a secure store of named strings. The tests write through one
 * object, then read back through the same or a second one, or first spoil the file, its place or
 * its lock. Failures are expected as false, an empty optional or an error text. Both files must be
 * closed to other users, and a failed write must leave what was there.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <chrono>
#include <future>

#include "platform/file_secure_store.h"
#include "platform/registry.h"
#include "support/temp_profile_dir.h"

namespace {

class PlatformStoresTest : public test::TempProfileDir {};

TEST_F(PlatformStoresTest, RegistryKeepsValueTypesApartUnderTheSameKeyPaths)
{
    IniRegistry reg(registryFile());
    const QString key = "Software\\Zelvin";
    ASSERT_TRUE(reg.setValue(key, "did", {RegistryValueType::string, QString("1")}));
    // The number 1 beside the text "1" above: each must come back with its own type.
    ASSERT_TRUE(reg.setValue(key, "accessibility", {RegistryValueType::dword, 1}));
    ASSERT_TRUE(reg.setValue("Software\\Classes\\zelvin\\shell\\open\\command", "",
                             {RegistryValueType::string, "\"z\" \"%1\""}));

    // It holds the device id: only its owner reads it, after every write.
    const QFileDevice::Permissions others =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    // Keeps only the group and other bits: owner read and write give 0, while a group-readable
    // file would leave ReadGroup standing.
    EXPECT_EQ((QFile::permissions(registryFile()) & others).toInt(), 0);

    // A second instance sees what the first wrote: the file is the store.
    IniRegistry again(registryFile());
    const auto did = again.value(key, "did");
    ASSERT_TRUE(did);
    EXPECT_EQ(did->type, RegistryValueType::string);
    EXPECT_EQ(did->data, QVariant(QString("1")));
    const auto acc = again.value(key, "accessibility");
    ASSERT_TRUE(acc);
    EXPECT_EQ(acc->type, RegistryValueType::dword);
    EXPECT_EQ(acc->data.toInt(), 1);
    // The empty name is the key's default value. Its quotes and percent sign have to survive the
    // file format unchanged.
    EXPECT_EQ(again.value("Software\\Classes\\zelvin\\shell\\open\\command", "")->data.toString(),
              QString("\"z\" \"%1\""));
    EXPECT_FALSE(again.value(key, "missing"));
    // Text that is no number is refused as a dword.
    EXPECT_FALSE(again.setValue(key, "bad", {RegistryValueType::dword, QString("one")}));

    // Removing a key takes its sub-keys but not its siblings or parent's values.
    EXPECT_TRUE(again.removeKey("Software\\Classes\\zelvin\\shell\\open\\command"));
    EXPECT_FALSE(again.value("Software\\Classes\\zelvin\\shell\\open\\command", ""));
    // Removing a key that does not exist counts as success.
    EXPECT_TRUE(again.removeKey("Software\\Nothing"));
    EXPECT_TRUE(again.value(key, "did"));
}

TEST_F(PlatformStoresTest, RegistryInAPlaceThatCannotBeWrittenAnswersFalse)
{
    // A folder takes the file's name, so opening it for writing fails even for root, which
    // permissions alone would not ensure.
    ASSERT_TRUE(QDir().mkpath(platformPath() + "/blocked.ini"));
    IniRegistry reg(platformPath() + "/blocked.ini");
    EXPECT_FALSE(reg.setValue("Software\\Zelvin", "did", {RegistryValueType::string, QString("x")}));
    EXPECT_FALSE(reg.value("Software\\Zelvin", "did"));
    EXPECT_FALSE(IniRegistry(QString()).setValue("Software\\Zelvin", "did",
                                                 {RegistryValueType::string, QString("x")}));
}

// A write of the registry is locked against other writers by a file beside it. A writer killed between
// making that file and putting its details in leaves it empty; the next start must not sit out the
// lock's age limit (half a minute) with its event loop stopped, deaf to the quit signals meanwhile. A
// writer that lives still holds its lock.
TEST_F(PlatformStoresTest, RegistryWriteTakesOverALockAKilledWriterLeftAndWaitsForALivingOne)
{
    using namespace std::chrono_literals;
    const QString key = "Software\\Zelvin";
    const QString lockPath = registryFile() + ".lock";
    // Nothing has been written yet, so the folder for the hand-made lock file may not exist.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lockPath).absolutePath()));

    {
        SCOPED_TRACE("cut short by a kill");
        QFile cut(lockPath);
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.close();
        IniRegistry reg(registryFile());
        // Runs on another thread so that a stuck write shows as a timeout. The future's destructor
        // still waits for the write to end, so reg and key, captured by reference, must be
        // declared before it.
        auto writing = std::async(std::launch::async, [&] {
            return reg.setValue(key, "did", {RegistryValueType::string, QString("after a kill")});
        });
        // Ten seconds is well under the half-minute age limit, so waiting that limit out would
        // fail here.
        ASSERT_EQ(writing.wait_for(10s), std::future_status::ready) << "the write waited for a dead writer";
        EXPECT_TRUE(writing.get());
        EXPECT_EQ(IniRegistry(registryFile()).value(key, "did")->data.toString(), QString("after a kill"));
        EXPECT_FALSE(QFileInfo::exists(lockPath));
    }
    {
        SCOPED_TRACE("held by a living writer");
        QLockFile held(lockPath);
        // The lock records this test's own process, which is alive, so it cannot pass for an
        // abandoned one.
        ASSERT_TRUE(held.tryLock(0));
        IniRegistry reg(registryFile());
        auto writing = std::async(std::launch::async, [&] {
            return reg.setValue(key, "did", {RegistryValueType::string, QString("after the holder")});
        });
        EXPECT_EQ(writing.wait_for(300ms), std::future_status::timeout)
            << "the living writer's lock was taken";
        // Must come before the next wait, as the writer can only go on once the lock is free.
        held.unlock();
        ASSERT_EQ(writing.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(writing.get());
        EXPECT_EQ(IniRegistry(registryFile()).value(key, "did")->data.toString(),
                  QString("after the holder"));
    }
}

TEST_F(PlatformStoresTest, SecureStoreIsAnOwnerOnlyFileAndRefusesToOverwriteADamagedOne)
{
    FileSecureStore store(platformPath() + "/sub/secure.json");
    QString error;
    // A store with no file yet is not a failure: no value, and no error text either.
    EXPECT_EQ(store.read("ZelvinDevId", &error), std::nullopt);
    EXPECT_TRUE(error.isEmpty());
    ASSERT_TRUE(store.write("ZelvinDevId", "abc", &error)) << error.toStdString();
    ASSERT_TRUE(store.write("ZelvinInstallDate", "1780880707", &error));
    // The second write must have kept the first entry.
    EXPECT_EQ(store.read("ZelvinDevId", &error), QString("abc"));
    EXPECT_TRUE(test::isOwnerOnly(platformPath() + "/sub/secure.json"));

    QFile damaged(platformPath() + "/sub/secure.json");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The broken text holds the stored value "abc", which lets the check below prove that the
    // error message does not quote it.
    damaged.write("{\"ZelvinDevId\": \"abc\" garbage");
    damaged.close();
    error.clear();
    EXPECT_EQ(store.read("ZelvinDevId", &error), std::nullopt);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.contains("abc"));
    error.clear();
    // Refused because the other entries cannot be read, and writing a new file would lose them;
    // the damaged text must still be there afterwards.
    EXPECT_FALSE(store.write("other", "x", &error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    EXPECT_TRUE(damaged.readAll().contains("garbage"));
}

}  // namespace
