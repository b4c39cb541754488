// The secure store against a real desktop keyring: GNOME Keyring on the test's own message bus, read
// back the way another program of the user reads it; and the owner-only file where no keyring answers.
#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "core/config/builder_inbounds.h"
#include "core/controller/clash_api.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/log.h"
#include "platform/device_identity.h"
#include "platform/file_secure_store.h"
#include "platform/keyring_secrets.h"
#include "stores/setting_manager.h"
#include "support/core_service_launcher.h"
#include "support/private_keyring.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

const QString kWebdav = QStringLiteral("ZelvinSetting.webdav.password");
const QString kProxy = QStringLiteral("ZelvinSetting.proxy.socks_password");
const QString kController = QString(ClashApi::kSecretKey);

class SecureStorageTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        // The machine's own store from here on, with its file in the test's folder, and the place it
        // takes before it is opened there too.
        SecureStore::resetForTest();
        configHome =
            std::make_unique<test::ScopedEnv>("XDG_CONFIG_HOME", (platformPath() + "/config").toUtf8());
        ASSERT_EQ(Log::init(), std::nullopt);
    }
    void TearDown() override
    {
        if (keyring) {
            if (keyring->locked()) {
                EXPECT_TRUE(keyring->unlock());
            }
            for (const QString& key : {kWebdav, kProxy, kController})
                keyring->clear(key);
        }
        TempProfileDir::TearDown();
    }
    bool useKeyring()
    {
        keyring = test::PrivateKeyring::get();
        if (!keyring)
            ADD_FAILURE() << test::PrivateKeyring::failure().toStdString();
        return keyring;
    }
    // A start of the program: the store opened on the keys it keeps.
    void start() { test::run(KeyringSecrets::open({kWebdav, kProxy, kController}, secureStoreFile())); }
    static std::optional<QString> read(const QString& key, QString* error = nullptr)
    {
        QString ignored;
        return SecureStore::create()->read(key, error ? error : &ignored);
    }
    static void write(const QString& key, const QString& value)
    {
        QString error;
        EXPECT_TRUE(SecureStore::create()->write(key, value, &error)) << error.toStdString();
        test::run(KeyringSecrets::flush());
    }
    QByteArray storeFile() const
    {
        QFile f(secureStoreFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    test::PrivateKeyring* keyring = nullptr;
    std::unique_ptr<test::ScopedEnv> configHome;
};

TEST_F(SecureStorageTest, TheKeyringKeepsOneItemPerKeyWhichTheNextStartReadsBackAndAnEmptyValueRemoves)
{
    if (!useKeyring())
        return;
    // A store taken before the start opened the keyring follows it once it is open.
    EXPECT_EQ(SecureStorageUtils::read(kController), std::nullopt);
    start();
    ASSERT_EQ(KeyringSecrets::backend(), KeyringSecrets::Backend::keyring);
    EXPECT_FALSE(KeyringSecrets::locked());

    write(kWebdav, QStringLiteral("dav pass ü"));
    SecureStorageUtils::write(kController, QStringLiteral("Ab0123456789cdEF"));
    test::run(KeyringSecrets::flush());
    write(QStringLiteral("ZelvinDevId"), QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(read(kWebdav), QStringLiteral("dav pass ü")) << "at once, before the keyring answers";
    // Another program of the user finds them as the program's items; none is in the file.
    EXPECT_EQ(keyring->lookup(kWebdav), QStringLiteral("dav pass ü"));
    EXPECT_EQ(keyring->lookup(kController), QStringLiteral("Ab0123456789cdEF"));
    EXPECT_FALSE(storeFile().contains("dav pass")) << storeFile().toStdString();
    EXPECT_FALSE(storeFile().contains("Ab0123456789cdEF"));
    // The device id is no secret: it stays in the file, and not in the keyring.
    EXPECT_TRUE(storeFile().contains("0123456789abcdef0123456789abcdef"));
    EXPECT_TRUE(keyring->lookup(QStringLiteral("ZelvinDevId")).isEmpty());
    EXPECT_TRUE(test::isOwnerOnly(secureStoreFile()));

    // The next start reads them from the keyring.
    start();
    QString error;
    EXPECT_EQ(read(kWebdav, &error), QStringLiteral("dav pass ü"));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(SecureStorageUtils::read(kController), QStringLiteral("Ab0123456789cdEF"));
    EXPECT_EQ(read(kProxy, &error), std::nullopt) << "never set";
    EXPECT_TRUE(error.isEmpty()) << "a key never set is no failure: " << error.toStdString();
    EXPECT_FALSE(KeyringSecrets::unavailable(kProxy));

    // Emptied, it leaves the keyring.
    write(kWebdav, QString());
    EXPECT_TRUE(keyring->lookup(kWebdav).isEmpty());
    start();
    EXPECT_EQ(read(kWebdav), std::nullopt);
    EXPECT_EQ(read(kController), QStringLiteral("Ab0123456789cdEF"));
}

TEST_F(SecureStorageTest, SecretsLeftInTheFileMoveIntoTheKeyringAndOnlyTheDeviceIdAndInstallDateStay)
{
    if (!useKeyring())
        return;
    FileSecureStore file(secureStoreFile());
    for (const auto& [key, value] :
         {std::pair{QStringLiteral("ZelvinDevId"), QStringLiteral("feedfacefeedfacefeedfacefeedface")},
          {QStringLiteral("ZelvinInstallDate"), QStringLiteral("1780880707")},
          {kWebdav, QStringLiteral("from the file")},
          {kController, QStringLiteral("Zz0123456789cdEF")},
          {QStringLiteral("ZelvinSetting.proxy.socks_local_password"), QString()}})
        ASSERT_TRUE(file.write(key, value, nullptr));

    start();
    ASSERT_EQ(KeyringSecrets::backend(), KeyringSecrets::Backend::keyring);
    EXPECT_EQ(keyring->lookup(kWebdav), QStringLiteral("from the file"));
    EXPECT_EQ(keyring->lookup(kController), QStringLiteral("Zz0123456789cdEF"));
    const auto left = file.entries(nullptr);
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, (QList<std::pair<QString, QString>>{
                         {QStringLiteral("ZelvinDevId"), QStringLiteral("feedfacefeedfacefeedfacefeedface")},
                         {QStringLiteral("ZelvinInstallDate"), QStringLiteral("1780880707")}}));
    EXPECT_EQ(read(kWebdav), QStringLiteral("from the file"));
    EXPECT_EQ(Did::getDid(), QStringLiteral("feedfacefeedfacefeedfacefeedface"));

    // A later start finds nothing more to move and keeps what the keyring holds.
    start();
    EXPECT_EQ(read(kController), QStringLiteral("Zz0123456789cdEF"));
    EXPECT_TRUE(
        test::waitUntil([&] { return readFile("app.log").contains("moved 2 values from the file"); }));
}

TEST_F(SecureStorageTest, ALockedKeyringIsAskedToUnlockAndWhileLockedItsSecretsAreMissingNotEmpty)
{
    if (!useKeyring())
        return;
    start();
    write(kWebdav, QStringLiteral("kept locked"));
    ASSERT_TRUE(keyring->lock());
    const int asked = keyring->promptsAsked();

    start();
    EXPECT_GT(keyring->promptsAsked(), asked) << "the keyring's own prompt was asked for";
    EXPECT_EQ(KeyringSecrets::backend(), KeyringSecrets::Backend::keyring);
    EXPECT_TRUE(KeyringSecrets::locked());
    QString error;
    EXPECT_EQ(read(kWebdav, &error), std::nullopt);
    EXPECT_EQ(error, kWebdav + QStringLiteral(" is not available: the keyring is locked"));
    EXPECT_TRUE(KeyringSecrets::unavailable(kWebdav));
    EXPECT_EQ(SecureStorageUtils::read(kWebdav), std::nullopt);
    EXPECT_FALSE(storeFile().contains("kept locked")) << "never the file in its place";
    EXPECT_TRUE(test::waitUntil([&] { return readFile("app.log").contains("the keyring stays locked"); }));

    // The LAN share with an account whose password the keyring keeps back stays closed, never open
    // to everyone.
    SettingConfigItemProxy& proxy = SettingManager::getConfig().proxy;
    proxy.setAllowAllInbounds(true);
    proxy.socks_username = QStringLiteral("lan");
    QStringList listens;
    for (const Json& inbound : SingboxConfigBuilder::inbounds(false, SingboxExportType::zelvin))
        listens << QString::fromStdString(inbound.value("listen", std::string()));
    EXPECT_FALSE(listens.contains(QStringLiteral("0.0.0.0"))) << listens.join(' ').toStdString();
    EXPECT_TRUE(listens.contains(QStringLiteral("127.0.0.1")));

    // Unlocked again, the next start has it.
    ASSERT_TRUE(keyring->unlock());
    start();
    EXPECT_FALSE(KeyringSecrets::locked());
    EXPECT_EQ(read(kWebdav), QStringLiteral("kept locked"));
}

// A keyring that will not keep a password (locked and its prompt dismissed, stopped, without a default
// collection): the change is told as a failed save is, the value waits in the owner-only file, the next
// start has it, and once the keyring takes it again it moves there. Never gone unsaid.
TEST_F(SecureStorageTest, APasswordTheKeyringDoesNotKeepIsToldKeptInTheFileAndReadAtTheNextStart)
{
    if (!useKeyring())
        return;
    QStringList told;
    ErrorReporterUtils::setSaveFailedHandler(
        [&told](const QString& path, const QString& text) { told << path + QStringLiteral(": ") + text; });
    const struct {
        const char* name;
        std::function<bool()> spoil;
        // Whether the spoiled keyring is found by a start (else it goes bad while the program runs).
        bool atStart;
        std::function<bool()> mend;
    } cases[] = {
        {"locked", [this] { return keyring->lock(); }, true, [this] { return keyring->unlock(); }},
        {"stopped", [this] { return keyring->stop(); }, false, [this] { return keyring->resume(); }},
        {"no default collection", [this] { return keyring->dropDefaultCollection(); }, true,
         [this] { return keyring->restoreDefaultCollection(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        start();
        write(kWebdav, QStringLiteral("old"));
        ASSERT_EQ(keyring->lookup(kWebdav), QStringLiteral("old"));
        ASSERT_TRUE(c.spoil());
        if (c.atStart)
            start();
        const int asked = keyring->promptsAsked();

        const QString typed = QStringLiteral("new ") + QLatin1String(c.name);
        QString error;
        // Neither a secret the program made itself nor an emptied password is worth a notice.
        ASSERT_TRUE(SecureStore::create()->write(QStringLiteral("ZelvinControllerSecret"),
                                                 QStringLiteral("made here"), &error))
            << error.toStdString();
        ASSERT_TRUE(SecureStore::create()->write(kProxy, QString(), &error)) << error.toStdString();
        ASSERT_TRUE(SecureStore::create()->write(kWebdav, typed, &error)) << error.toStdString();
        ASSERT_TRUE(SecureStore::create()->write(kProxy, typed, &error)) << error.toStdString();
        // As the exit waits: a few seconds at most, whatever the keyring does.
        test::run(KeyringSecrets::flush(3000));
        EXPECT_EQ(read(kWebdav), typed) << "this run has it";
        EXPECT_TRUE(KeyringSecrets::keptInFile(kWebdav));
        EXPECT_TRUE(storeFile().contains(typed.toUtf8())) << storeFile().toStdString();
        EXPECT_TRUE(test::isOwnerOnly(secureStoreFile()));
        if (std::string(c.name) != "stopped") {
            ASSERT_FALSE(told.isEmpty());
            EXPECT_TRUE(told.first().startsWith(secureStoreFile())) << told.join('\n').toStdString();
            EXPECT_TRUE(told.join('\n').contains(kWebdav)) << told.join('\n').toStdString();
            EXPECT_EQ(told.size(), 1) << "one notice a run: " << told.join('\n').toStdString();
        }
        EXPECT_LE(keyring->promptsAsked(), asked + 1) << "asked once at most, not at every change";

        // The next start, with the keyring still as it was, reads what was typed.
        if (c.atStart) {
            start();
            EXPECT_EQ(read(kWebdav), typed);
            EXPECT_EQ(keyring->promptsAsked() - asked, std::string(c.name) == "locked" ? 1 : 0);
        }
        // Mended, the next start moves it into the keyring and out of the file.
        ASSERT_TRUE(c.mend());
        start();
        EXPECT_EQ(read(kWebdav), typed);
        EXPECT_EQ(read(kProxy), typed);
        EXPECT_EQ(keyring->lookup(kWebdav), typed);
        EXPECT_FALSE(KeyringSecrets::keptInFile(kWebdav));
        EXPECT_FALSE(storeFile().contains(typed.toUtf8())) << storeFile().toStdString();
    }
}

// No keyring on the bus: the owner-only file is the store, and the log says so once per start.
TEST_F(SecureStorageTest, WithoutASecretServiceTheOwnerOnlyFileIsTheStoreAndTheLogSaysSo)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    test::IsolatedBus emptyBus;
    ASSERT_TRUE(emptyBus.start(folder.filePath(QStringLiteral("bus")))) << emptyBus.error.toStdString();
    struct Case {
        const char* what;
        QByteArray busAddress;
        const char* reason;
    };
    const Case cases[] = {
        {"a session bus without a keyring", emptyBus.address().toUtf8(),
         "no Secret Service on the session bus"},
        {"no session bus", QByteArray(), "no session bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.busAddress);
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.filePath(QStringLiteral("run")).toUtf8());
        start();
        EXPECT_EQ(KeyringSecrets::backend(), KeyringSecrets::Backend::file);
        write(kWebdav, QStringLiteral("in the file"));
        EXPECT_EQ(read(kWebdav), QStringLiteral("in the file"));
        EXPECT_TRUE(storeFile().contains("in the file"));
        EXPECT_TRUE(test::isOwnerOnly(secureStoreFile()));
        EXPECT_FALSE(KeyringSecrets::unavailable(kWebdav));
        const QString line = QStringLiteral("SecureStorage: no keyring found (%1); passwords are kept in %2")
                                 .arg(QLatin1String(c.reason), secureStoreFile());
        EXPECT_TRUE(test::waitUntil([&] { return readFile("app.log").contains(line.toUtf8()); }));
        EXPECT_EQ(readFile("app.log").count(line.toUtf8()), 1);
        // Kept for the start, whose log opens only after the secrets are read; handed over once.
        const QStringList notes = KeyringSecrets::takeNotes();
        ASSERT_EQ(notes.size(), 1) << notes.join('\n').toStdString();
        EXPECT_TRUE(notes.first().startsWith(line));
        EXPECT_TRUE(KeyringSecrets::takeNotes().isEmpty());
    }
}

}  // namespace
