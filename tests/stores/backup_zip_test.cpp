/*
 * Checks how the program's stores are packed into a backup zip and brought back, through
 * backupToZip, reloadFromZip and restoreFromZip. The tests fill the stores in memory, back them up
 * or build an archive by hand outside the profile directory, restore it, and then compare the
 * stores as JSON text, the files on disk, the dirty flags and the reload event. Stores, settings
 * and path overrides are static state shared by the whole process. Acting out another start or
 * another machine therefore means switching the profile directory if needed, resetting the stores
 * and loading them again, in that order. The refusal tests take their reference values before the
 * restore and expect them unchanged afterwards.
 */
#include "profile_ops_fixture.h"

#include "foundation/app_version.h"
#include "foundation/clock.h"
#include "foundation/zip_utils.h"
#include "platform/file_secure_store.h"
#include "stores/auto_backups.h"
#include "stores/backup_and_sync_utils.h"
#include "stores/isp_config.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using test::ProfileOpsTest;

// The choice handed to a restore when nothing is to be held back. The names are the canonical
// lower-case ones, and the ISP file is among them although a backup does not write it, so choosing
// a member that the archive lacks has to be harmless.
const QSet<QString> kAllMembers{"zelvin_subscribe.json", "zelvin_routing_group.json",
                                "zelvin_subscribe_use.json", "zelvin_setting.json", "isp_config.json"};

// Adds archive building and comparison helpers to the profile fixture. Archives live in a
// directory of their own, so creating one cannot disturb a test that lists the profile directory
// before and after a restore.
class BackupZipTest : public ProfileOpsTest {
protected:
    // The size cap and the ISP configuration are static and would leak into the next test, so they
    // are reset here, before the base fixture takes its own state down.
    void TearDown() override
    {
        ZipUtils::resetForTest();
        RemoteISPConfigManager::resetForTest();
        ProfileOpsTest::TearDown();
    }
    QString outside(const QString& name) const { return elsewhere_.filePath(name); }
    // An archive of named texts, member names exactly as given, written outside the profile directory.
    QString archiveOf(const QList<std::pair<QString, QString>>& members,
                      const QString& name = QStringLiteral("in.zip")) const
    {
        const QString archive = outside(name);
        QuaZip zip(archive);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_TRUE(zip.open(QuaZip::mdCreate));
        for (const auto& [member, text] : members) {
            QuaZipFile out(&zip);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly, QuaZipNewInfo(member)));
            out.write(text.toUtf8());
            out.close();
        }
        // Closing writes the zip's central directory. Without it the returned path would name an
        // archive whose members cannot be listed.
        zip.close();
        return archive;
    }
    static QStringList membersOf(const QString& archive)
    {
        // A failed listing turns into an empty list, so it shows up as a mismatch in the caller's
        // comparison instead of a crash on a missing value.
        return test::run(ZipUtils::list(archive)).data.value_or(QStringList());
    }
    // The four stores as the program holds them.
    static std::vector<std::string> snapshot()
    {
        // Index 0 is the profiles, 1 the routing groups, 2 the selection and 3 the settings.
        // Dumped text makes two states comparable with one ==, and the tests that search a single
        // store rely on this order.
        return {ServerManager::getConfig().toJson().dump(),
                ServerManager::getDiversionGroupConfig().toJson().dump(),
                ServerManager::getUse().toJson().dump(), SettingManager::getConfig().toJson().dump()};
    }
    // Sorted by name, so two listings taken at different times compare directly. Directories and
    // hidden entries are not seen here; the damaged-member test uses a wider listing for that
    // reason.
    QStringList profileDirFiles() const { return QDir(path()).entryList(QDir::Files, QDir::Name); }

    QTemporaryDir elsewhere_;
};

TEST_F(BackupZipTest, MembersAndArchiveName)
{
    const QList<BackupZipMember> members = BackupAndSyncUtils::getZipFileNameList();
    EXPECT_EQ(BackupAndSyncUtils::getFileNamesFromList(members),
              (QStringList{"zelvin_subscribe.json", "zelvin_routing_group.json", "zelvin_subscribe_use.json",
                           "zelvin_setting.json", "isp_config.json"}));
    // Indexes 0 to 3 are the required store files and index 4, the ISP file, is optional. A new
    // member put in front of it would break this split as well as the list above.
    for (qsizetype i = 0; i < members.size(); ++i)
        EXPECT_EQ(members[i].required, i < 4) << i;

    // The seconds are 59 to show that the name cuts the time to minutes and does not round:
    // 09:05:59 gives 0905, not 0906.
    setNow(QStringLiteral("2025-01-31T09:05:59"));
    EXPECT_EQ(BackupAndSyncUtils::getZipFileName(), QStringLiteral("Zelvin_") +
                                                        AppUtils::getBuildinVersion() +
                                                        QStringLiteral("_linux_2025-01-31-0905.backup.zip"));
}

TEST_F(BackupZipTest, ValidityOfArchives)
{
    writeFile(QStringLiteral("plain.txt"), "not a zip");
    struct Case {
        const char* name;
        QString archive;
        const char* error;  // null: valid
    };
    // The archives are built while this array is initialised and share one directory, so each row
    // needs its own file name or it would overwrite an earlier row's archive.
    const Case cases[] = {
        {"empty archive", archiveOf({}, "empty.zip"), "backup zip file is empty"},
        {"other files", archiveOf({{"notes.txt", "x"}}, "other.zip"), "backup zip file is not compatible"},
        {"capitalised settings", archiveOf({{"ZELVIN_SETTING.JSON", "{}"}}, "caps.zip"),
         "backup zip file is not compatible"},
        {"inside a folder", archiveOf({{"backup/zelvin_setting.json", "{}"}}, "folder.zip"),
         "backup zip file is not compatible"},
        {"only the ISP file", archiveOf({{"isp_config.json", "{}"}}, "isp.zip"), nullptr},
        {"one store file", archiveOf({{"notes.txt", "x"}, {"zelvin_subscribe_use.json", "{}"}}, "one.zip"),
         nullptr},
    };
    // One known member name, matched exactly and at the top level, is enough for a valid archive:
    // one.zip passes in spite of its stray notes.txt. Case matters here, unlike in a restore,
    // which accepts ZELVIN_SUBSCRIBE.JSON when a recognised member comes with it.
    for (const Case& c : cases) {
        const auto error = test::run(BackupAndSyncUtils::validZip(c.archive));
        if (c.error) {
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->message, c.error) << c.name;
        } else {
            // The streamed text is evaluated only when the expectation fails, that is when an
            // error exists, so dereferencing it is fine although the passing case has none.
            EXPECT_FALSE(error) << c.name << ": " << error->message.toStdString();
        }
    }
    // Not a zip at all: the listing's own error.
    const auto notZip = test::run(BackupAndSyncUtils::validZip(file(QStringLiteral("plain.txt"))));
    ASSERT_TRUE(notZip);
    EXPECT_FALSE(notZip->message.isEmpty());
}

TEST_F(BackupZipTest, BackupThenRestoreIntoAnEmptyProfileDirectoryGivesTheSameStores)
{
    const auto remote = addRemote(QStringLiteral("https://h/sub"), {"s1", "s2"});
    putLocal(QStringLiteral("local"), {QStringLiteral("l")});
    ServerManager::getUse().select_default = QStringLiteral("s1");
    ServerManager::getUse().geosite = {QStringLiteral("cn")};
    SettingManager::getConfig().auto_connect_after_launch = false;
    // Present on purpose, so that its absence from the archive further down shows it was left out
    // and not merely missing.
    writeFile(QStringLiteral("isp_config.json"), R"({"pid":"p"})");

    const QString archive = outside(QStringLiteral("backup.zip"));
    // The empty first argument is a callable returning bool; the failed-save test below shows that
    // it decides the wording of the error when a store file is missing.
    const auto error = test::run(ServerManager::backupToZip({}, archive));
    ASSERT_FALSE(error.has_value()) << error->message.toStdString();
    // What this installation holds, as its next start reads it.
    resetStores();
    loadStores();
    test::run(SettingManager::init());
    // Taken after a reload, not from the values set above, so anything that loading fills in or
    // normalises is on both sides of the final comparison.
    const std::vector<std::string> before = snapshot();
    // Guards against comparing two empty states: the remote group must have survived the reload
    // before its restore can prove anything.
    ASSERT_NE(before[0].find("https://h/sub"), std::string::npos);
    // The required members in order; never the ISP file.
    EXPECT_EQ(membersOf(archive), (QStringList{"zelvin_subscribe.json", "zelvin_routing_group.json",
                                               "zelvin_subscribe_use.json", "zelvin_setting.json"}));

    // Another installation: an empty profile directory and fresh stores.
    QTemporaryDir fresh;
    PathUtils::setProfileDirForTest(fresh.path());
    resetStores();
    loadStores();
    test::run(SettingManager::init());
    // If the fresh stores already matched, the equality after the restore would hold even for a
    // restore that did nothing.
    ASSERT_NE(snapshot(), before);
    int restoredHeard = 0;
    // Starts as true so that a handler that never runs fails the check below instead of passing it
    // by default.
    bool flagsSetWhenHeard = true;
    ServerManager::onEventReloadFromZip().add([&]() -> QCoro::Task<> {
        ++restoredHeard;
        // Samples the flags at the moment of the event. The captures are references to locals, so
        // the handler must not fire after this test body has ended.
        flagsSetWhenHeard = AppFlags::serverDirty || AppFlags::settingsDirty;
        co_return;
    });

    const auto restored = test::run(ServerManager::reloadFromZip(archive, std::nullopt, kAllMembers));
    ASSERT_FALSE(restored.has_value()) << restored->message.toStdString();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(restoredHeard, 1);
    // Fixes an order: listeners hear of the restore while both flags are still clear, and the
    // flags are raised afterwards. Setting them before the event would make this fail.
    EXPECT_FALSE(flagsSetWhenHeard);
    EXPECT_TRUE(AppFlags::serverDirty);
    EXPECT_TRUE(AppFlags::settingsDirty);
    EXPECT_TRUE(ServerManager::getByGroupId(remote->groupid));
    // Four files and no isp_config.json: it was chosen through kAllMembers but is not in the
    // archive, and its absence neither fails the restore nor creates an empty file.
    EXPECT_EQ(QDir(fresh.path()).entryList({"*.json"}, QDir::Files, QDir::Name),
              (QStringList{"zelvin_routing_group.json", "zelvin_setting.json", "zelvin_subscribe.json",
                           "zelvin_subscribe_use.json"}));
}

TEST_F(BackupZipTest, AFreshInstallBacksUpAndAFailedSaveIsNamed)
{
    // With no store file on disk, the backup has to save the stores itself before packing;
    // otherwise the four required members could not be found.
    EXPECT_TRUE(profileDirFiles().isEmpty());
    const QString archive = outside(QStringLiteral("fresh.zip"));
    const auto error = test::run(ServerManager::backupToZip({}, archive));
    ASSERT_FALSE(error.has_value()) << error->message.toStdString();
    EXPECT_EQ(membersOf(archive).size(), 4);

    // A store whose save did not reach the disk stops the backup, named by its path.
    QFile::remove(file(QStringLiteral("zelvin_setting.json")));
    // The fake writer returns no error yet writes nothing, so the save looks successful while the
    // file removed above stays missing. The backup must therefore check for the file and not trust
    // the save's result.
    SettingManager::setWriterForTest(
        [](QString, Json) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    const QString settings = file(QStringLiteral("zelvin_setting.json"));
    // Three forms of the callable: one returning true gives the "File does not exist:" wording,
    // while one returning false and an empty one share the other wording. An empty callable must
    // be tested for before it is called.
    const std::pair<std::function<bool()>, QString> cases[] = {
        {[] { return true; }, QStringLiteral("File does not exist:") + settings},
        {[] { return false; }, settings + QStringLiteral(" not exist")},
        {{}, settings + QStringLiteral(" not exist")},
    };
    for (const auto& [shown, text] : cases) {
        const QString target = outside(QStringLiteral("failed.zip"));
        const auto failed = test::run(ServerManager::backupToZip(shown, target));
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->message, text);
        // A failed backup may not leave a partial archive at the target, where it could later be
        // taken for a usable one.
        EXPECT_FALSE(QFile::exists(target));
    }
    SettingManager::setWriterForTest({});
}

TEST_F(BackupZipTest, RestoreWritesCanonicalNamesAndOnlyTheChosenStoreFiles)
{
    addRemote(QStringLiteral("https://h/kept"), {"k"});
    // Kept as raw bytes, so even a rewrite with the same meaning but other formatting would be
    // noticed.
    const QByteArray keptUse = readFile(QStringLiteral("zelvin_subscribe_use.json"));
    const QString profiles = QString::fromStdString(
        Json{{"items",
              {{{"groupid", "restored"},
                {"type", "singbox"},
                {"remark", "from archive"},
                {"servers", {test::FakeConverter::serverJson(QStringLiteral("r1"))}}}}}}
            .dump());
    // Member names differ from the chosen set in case, which tests that matching ignores it. The
    // selection member is in the archive but not chosen, and service_core.json is chosen but is no
    // store file; neither may reach the disk.
    const QString archive = archiveOf({{"ZELVIN_SUBSCRIBE.JSON", profiles},
                                       {"zelvin_setting.json", R"({"auto_connect_after_launch": false})"},
                                       {"Zelvin_Subscribe_Use.json", R"({"select_default":"r1"})"},
                                       {"service_core.json", "{}"},
                                       {"isp_config.json", R"({"pid":"isp-9"})"}});
    const QSet<QString> chosen{"zelvin_subscribe.json", "zelvin_setting.json", "isp_config.json",
                               "service_core.json"};
    const auto error = test::run(ServerManager::reloadFromZip(archive, true, chosen));
    ASSERT_FALSE(error.has_value()) << error->message.toStdString();

    EXPECT_EQ(groupIds(), (QStringList{"custom", "restored"}));
    EXPECT_FALSE(SettingManager::getConfig().auto_connect_after_launch);
    // The archived settings say nothing about tun. With true as the second argument it ends up
    // enabled, while the developer-keys test passes std::nullopt and finds it disabled.
    EXPECT_TRUE(SettingManager::getConfig().tun.enable);
    EXPECT_EQ(RemoteISPConfigManager::getConfig().pid, "isp-9");
    // Not chosen: the selection store is reloaded from its own file.
    EXPECT_EQ(readFile(QStringLiteral("zelvin_subscribe_use.json")), keptUse);
    // The archive's selection names r1, so an empty value here shows that the member was not read
    // into memory either.
    EXPECT_TRUE(ServerManager::getUse().select_default.isEmpty());
    // Written under the canonical name only; nothing but store files.
    const QStringList files = profileDirFiles();
    EXPECT_TRUE(files.contains("zelvin_subscribe.json"));
    EXPECT_FALSE(files.contains("ZELVIN_SUBSCRIBE.JSON"));
    EXPECT_FALSE(files.contains("Zelvin_Subscribe_Use.json"));
    EXPECT_FALSE(files.contains("service_core.json"));
    // The archived settings text has no "true" in it, so finding one means the program has saved
    // its own settings over the restored text. That save may land after the restore returns, hence
    // the wait.
    EXPECT_TRUE(
        test::waitUntil([&] { return readFile(QStringLiteral("zelvin_setting.json")).contains("true"); }));
}

TEST_F(BackupZipTest, RestoredDeveloperKeysThatOpenTheProgramAreReset)
{
    // Set to the opposite of the archived value, so the true found later must have come from the
    // restore.
    SettingManager::getConfig().dev.enable_debug_log = false;
    const QString archive = archiveOf({{"zelvin_setting.json", R"({
        "origin_sb_profile": "/etc/shadow",
        "auto_connect_after_launch": false,
        "dev": {"enable_debug_log": true, "allow_remote_access_pprof": true,
                "allow_remote_access_htmlboard": true, "pprof_port": 6060}})"}});
    ASSERT_FALSE(test::run(ServerManager::reloadFromZip(archive, std::nullopt, kAllMembers)).has_value());
    const SettingConfig& config = SettingManager::getConfig();
    EXPECT_TRUE(config.origin_sb_profile.isEmpty());
    EXPECT_FALSE(config.dev.allow_remote_access_pprof);
    EXPECT_FALSE(config.dev.allow_remote_access_htmlboard);
    // The rest of the file is the user's.
    EXPECT_TRUE(config.dev.enable_debug_log);
    // The port survives although the switch beside it is cleared: the reset is made key by key,
    // not by dropping the whole dev section.
    EXPECT_EQ(config.dev.pprof_port, 6060);
    EXPECT_FALSE(config.auto_connect_after_launch);
    EXPECT_FALSE(config.tun.enable);
    // Checked on disk as well as in memory, because a value corrected only in memory would return
    // at the next start.
    const Json onDisk = readStore(QStringLiteral("zelvin_setting.json"));
    EXPECT_EQ(onDisk["origin_sb_profile"], "");
    EXPECT_EQ(onDisk["dev"]["allow_remote_access_htmlboard"], false);
    EXPECT_EQ(onDisk["dev"]["enable_debug_log"], true);
}

TEST_F(BackupZipTest, HostileArchivesAreRefusedWithNothingChanged)
{
    addRemote(QStringLiteral("https://h/mine"), {"m"});
    // Run for its side effect too: the backup saves the stores, so the listing and bytes taken
    // next describe files that exist.
    ASSERT_FALSE(test::run(ServerManager::backupToZip({}, outside(QStringLiteral("own.zip")))).has_value());
    const QStringList filesBefore = profileDirFiles();
    const QByteArray profilesBefore = readFile(QStringLiteral("zelvin_subscribe.json"));
    const std::vector<std::string> before = snapshot();
    int heard = 0;
    ServerManager::onEventReloadFromZip().add([&]() -> QCoro::Task<> {
        ++heard;
        co_return;
    });

    // Set after the test's own backup has been made. The 200 spaces plus "{}" come to 202 bytes
    // and exceed 64, while the members of the other two archives are 2 bytes long, so those are
    // refused for their names and not for their size.
    ZipUtils::setMemberSizeCapForTest(64);
    struct Case {
        const char* name;
        QString archive;
    };
    const Case cases[] = {
        {"names differing in case",
         archiveOf({{"zelvin_subscribe.json", "{}"}, {"Zelvin_Subscribe.json", "{}"}}, "case.zip")},
        {"member above the cap",
         archiveOf({{"zelvin_subscribe.json", QString(200, QLatin1Char(' ')) + "{}"}}, "big.zip")},
        {"not a backup", archiveOf({{"../zelvin_subscribe.json", "{}"}}, "escape.zip")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = test::run(ServerManager::reloadFromZip(c.archive, true, kAllMembers));
        EXPECT_TRUE(error.has_value());
        EXPECT_EQ(profileDirFiles(), filesBefore);
        EXPECT_EQ(readFile(QStringLiteral("zelvin_subscribe.json")), profilesBefore);
        // All three comparisons are needed: the listing finds stray files, the bytes find a
        // rewritten store, and the snapshot finds a store replaced in memory alone.
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_EQ(heard, 0);
    EXPECT_FALSE(AppFlags::serverDirty);
    EXPECT_FALSE(AppFlags::settingsDirty);
}

// A member that fails its check (a flipped byte, a text that is no store) ends the restore before any
// store is replaced, whichever member it is and whatever was unpacked before it.
TEST_F(BackupZipTest, RestoreWithADamagedMemberLeavesEveryStoreByteIdentical)
{
    addRemote(QStringLiteral("https://h/mine"), {"m"});
    test::run(SettingManager::save());
    // Hidden entries and directories are included so that a dot file or working folder left by an
    // abandoned restore shows up as an extra key, even where its content cannot be read.
    const auto filesNow = [this] {
        QMap<QString, QByteArray> files;
        for (const QString& name :
             QDir(path()).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot))
            files.insert(name, readFile(name));
        return files;
    };
    const QMap<QString, QByteArray> before = filesNow();
    // The save above must have created the settings file; without it the comparison could not tell
    // whether that store had been touched.
    ASSERT_TRUE(before.contains("zelvin_setting.json"));
    const std::vector<std::string> held = snapshot();

    // Stored uncompressed, so one byte of a member's text can be flipped in the archive itself.
    const auto storedArchive = [this](const QString& name,
                                      const QList<std::pair<QString, QByteArray>>& members,
                                      const QByteArray& flip) {
        const QString archive = outside(name);
        {
            QuaZip zip(archive);
            EXPECT_TRUE(zip.open(QuaZip::mdCreate));
            for (const auto& [member, text] : members) {
                QuaZipFile out(&zip);
                // The last two arguments are the checksum and the compression method; method 0
                // stores the text as it is, which the byte search below depends on.
                EXPECT_TRUE(out.open(QIODevice::WriteOnly, QuaZipNewInfo(member), nullptr, 0, 0));
                out.write(text);
                out.close();
            }
            zip.close();
        }
        // The inner scope has closed the zip by now, so the bytes read here are the finished
        // archive.
        QFile f(archive);
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        if (!flip.isEmpty()) {
            const qsizetype at = bytes.indexOf(flip);
            EXPECT_GE(at, 0);
            // The checksum was recorded when the member was written, so changing "damaged-here" to
            // "Xamaged-here" makes it disagree. The JSON still parses, which leaves the checksum
            // as the one sign of damage.
            bytes[at] = 'X';
            // Reading moved the position to the end; without going back the bytes would be
            // appended and the original text would stay in place.
            f.seek(0);
            f.write(bytes);
        }
        return archive;
    };
    const QByteArray profiles = R"({"items": [{"groupid": "restored", "type": "singbox"}]})";
    // The damage sits last in one archive and first in another. In the last-member case three good
    // members come before it, so a restore that replaced stores while unpacking would already have
    // changed some of them.
    const struct {
        const char* name;
        QString archive;
    } cases[] = {
        {"last member fails its checksum",
         storedArchive("crc-last.zip",
                       {{"zelvin_subscribe.json", profiles},
                        {"zelvin_routing_group.json", R"({"items": []})"},
                        {"Zelvin_Setting.json", R"({"auto_connect_after_launch": false})"},
                        {"zelvin_subscribe_use.json", R"({"select_default": "damaged-here"})"}},
                       "damaged-here")},
        {"first member fails its checksum",
         storedArchive("crc-first.zip",
                       {{"zelvin_subscribe.json", R"({"items": [{"groupid": "damaged-here"}]})"},
                        {"zelvin_setting.json", R"({"auto_connect_after_launch": false})"}},
                       "damaged-here")},
        {"a member that is no store",
         storedArchive("not-a-store.zip",
                       {{"zelvin_subscribe.json", profiles}, {"zelvin_setting.json", "[1, 2]"}}, {})},
        {"an empty member",
         storedArchive("empty.zip", {{"zelvin_subscribe.json", profiles}, {"zelvin_subscribe_use.json", ""}},
                       {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = test::run(ServerManager::reloadFromZip(c.archive, true, kAllMembers));
        EXPECT_TRUE(error.has_value());
        EXPECT_EQ(filesNow(), before) << "every store keeps its bytes, and no unpacked member stays";
        EXPECT_EQ(snapshot(), held);
    }
}

}  // namespace

// The passwords among the settings: a file written before they moved out hands them over at the next
// start; from then on neither the settings file nor a backup archive holds one, the same machine still
// has them, and another machine that restores the archive has none (the user types them again there).
TEST_F(BackupZipTest, PasswordsLiveInTheSecureStoreNeverInTheSettingsFileOrAnArchive)
{
    // Holds the three old passwords and the later replacement, so one check serves before and
    // after the change.
    const QList<QByteArray> secrets{"dav-s3cret", "local-s3cret", "share-s3cret", "dav-n3w"};
    const auto holdsNoSecret = [&](const QByteArray& bytes) {
        for (const QByteArray& secret : secrets)
            if (bytes.contains(secret))
                return false;
        return true;
    };
    writeFile(QStringLiteral("zelvin_setting.json"), R"({
        "webdav": {"url": "https://dav.example/", "user": "me", "password": "dav-s3cret"},
        "proxy": {"socks_local_username": "l", "socks_local_password": "local-s3cret",
                  "socks_username": "s", "socks_password": "share-s3cret"}})");
    // Drops the settings held in memory, so that init reads the file just written.
    SettingManager::resetForTest();
    test::run(SettingManager::init());
    SettingConfig& config = SettingManager::getConfig();
    EXPECT_EQ(config.webdav.password, QStringLiteral("dav-s3cret"));
    EXPECT_EQ(config.proxy.socks_local_password, QStringLiteral("local-s3cret"));
    EXPECT_EQ(config.proxy.socks_password, QStringLiteral("share-s3cret"));
    // Read before any explicit save: init itself must have rewritten the file without the
    // passwords.
    const QByteArray moved = readFile(QStringLiteral("zelvin_setting.json"));
    EXPECT_TRUE(holdsNoSecret(moved)) << moved.toStdString();
    EXPECT_TRUE(moved.contains("https://dav.example/")) << "the rest of the section stays";

    config.webdav.password = QStringLiteral("dav-n3w");
    test::run(SettingManager::save());
    EXPECT_TRUE(holdsNoSecret(readFile(QStringLiteral("zelvin_setting.json"))));
    QFile secure(secureStoreFile());
    ASSERT_TRUE(secure.open(QIODevice::ReadOnly));
    EXPECT_TRUE(secure.readAll().contains("dav-n3w"));
    // Clears the read and write bits of the owner and of the current user, which Qt reports
    // separately, and expects nothing to remain. Mode 0600 passes; 0640 would leave the group's
    // read bit and fail.
    EXPECT_EQ(secure.permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::Permissions())
        << "only its owner reads the secure store";

    const QString archive = outside(QStringLiteral("backup.zip"));
    ASSERT_FALSE(test::run(ServerManager::backupToZip({}, archive)).has_value());
    // The archive is unpacked first because a compressed member would hide a password from a plain
    // byte search.
    QTemporaryDir unpacked;
    ASSERT_FALSE(test::run(ZipUtils::unzip(archive, unpacked.path(), {})).has_value());
    const QStringList members = QDir(unpacked.path()).entryList(QDir::Files);
    EXPECT_TRUE(members.contains(QStringLiteral("zelvin_setting.json"))) << members.join(',').toStdString();
    for (const QString& member : members) {
        QFile f(QDir(unpacked.path()).filePath(member));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(holdsNoSecret(f.readAll())) << member.toStdString();
    }

    // The next start on this machine.
    SettingManager::resetForTest();
    test::run(SettingManager::init());
    // The settings file no longer holds this value, so finding it after a reset shows that init
    // fetched it from the secure store.
    EXPECT_EQ(SettingManager::getConfig().webdav.password, QStringLiteral("dav-n3w"));
    EXPECT_EQ(SettingManager::getConfig().proxy.socks_password, QStringLiteral("share-s3cret"));

    // Another machine: its own profile directory and its own, empty secure store.
    QTemporaryDir other;
    PathUtils::setProfileDirForTest(other.path());
    // The path is copied into the lambda, so every store the factory makes uses the new file. It
    // has to be in place before init, which reads the passwords.
    SecureStore::setFactoryForTest([path = other.filePath(QStringLiteral("secure.json"))] {
        return std::make_unique<FileSecureStore>(path);
    });
    resetStores();
    loadStores();
    test::run(SettingManager::init());
    ASSERT_FALSE(test::run(ServerManager::reloadFromZip(archive, std::nullopt, kAllMembers)).has_value());
    EXPECT_EQ(SettingManager::getConfig().webdav.url, QStringLiteral("https://dav.example/"));
    EXPECT_EQ(SettingManager::getConfig().webdav.user, QStringLiteral("me"));
    EXPECT_TRUE(SettingManager::getConfig().webdav.password.isEmpty());
    EXPECT_TRUE(SettingManager::getConfig().proxy.socks_password.isEmpty());
}

// Names are local times: seven restores within one second, then a clock set back (the autumn change, a
// zone westwards) give names that sort below the older ones. Each restore keeps its own archive all
// the same, and its Undo (restoring that archive) gives the stores back byte for byte.
TEST_F(BackupZipTest, EachRestoreKeepsItsOwnArchiveThroughThePruneAndItsUndoGivesTheStoresBack)
{
    putLocal(QStringLiteral("base"), {QStringLiteral("b")});
    const QString archive = outside(QStringLiteral("backup.zip"));
    const auto backedUp = test::run(ServerManager::backupToZip({}, archive));
    ASSERT_FALSE(backedUp.has_value()) << backedUp->message.toStdString();
    const QStringList stores{"zelvin_subscribe.json", "zelvin_routing_group.json",
                             "zelvin_subscribe_use.json", "zelvin_setting.json"};
    // Prefixing the bytes with the file name lets a failed comparison show which store differs.
    const auto storeBytes = [&] {
        std::vector<std::string> bytes;
        for (const QString& name : stores)
            bytes.push_back(name.toStdString() + ":\n" + readFile(name).toStdString());
        return bytes;
    };

    // As a start leaves them: the settings' language and region filled in.
    test::run(SettingManager::init());
    qint64 usec = QDateTime(QDate(2026, 10, 25), QTime(2, 59, 59), Qt::UTC).toMSecsSinceEpoch() * 1000;
    // The source reads usec by reference, so changing that variable in the loop moves the
    // program's clock.
    Clock::setSource([&usec] { return LocalTime{usec, 3600}; });
    // Steps 0 to 6 add 1000 microseconds each and reach 02:59:59.007, still the same second. Steps
    // 7 to 13 go back an hour each, ending at 19:59:59.007 on the previous day, so name order and
    // creation order disagree.
    for (int i = 0; i < 14; ++i) {
        SCOPED_TRACE(i);
        // Within one second at first; then an hour back at every step.
        usec += i < 7 ? 1000 : -3600LL * 1000000;
        putLocal(QStringLiteral("before %1").arg(i), {QStringLiteral("t%1").arg(i)});
        // All four stores are saved before their bytes are read, so the reference matches what is
        // held in memory when the restore makes its own archive.
        test::run(ServerManager::saveServerConfig());
        test::run(ServerManager::saveUse());
        test::run(ServerManager::saveDiversionGroupConfig());
        test::run(SettingManager::save());
        const std::vector<std::string> before = storeBytes();

        const ServerManager::RestoreOutcome restored =
            test::run(ServerManager::restoreFromZip(archive, std::nullopt, kAllMembers));
        ASSERT_FALSE(restored.error) << restored.error->message.toStdString();
        // A prune that went by name order alone would drop the newest archive once the clock has
        // gone back. The loop makes 28 restores, two per step, which gives the limit below
        // something to act on.
        ASSERT_TRUE(QFileInfo::exists(restored.keptBackup)) << "pruned by its own restore";
        EXPECT_LE(QDir(PathUtils::backupDir()).entryList({"*-before-restore*.zip"}, QDir::Files).size(),
                  AutoBackups::kKept);
        // Shows that the restore changed the files; otherwise the Undo would have nothing to bring
        // back and would pass without doing anything.
        ASSERT_NE(storeBytes(), before);

        const ServerManager::RestoreOutcome undone =
            test::run(ServerManager::restoreFromZip(restored.keptBackup, std::nullopt, kAllMembers));
        ASSERT_FALSE(undone.error) << undone.error->message.toStdString();
        EXPECT_EQ(storeBytes(), before);
    }
}
