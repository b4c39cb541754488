// Every store on a full disk: the save fails whole, the file on disk keeps its bytes, and the user is
// told through the disk-full road.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "foundation/error_reporter_utils.h"
#include "foundation/path_utils.h"
#include "foundation/zip_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "stores/diversion_group_config.h"
#include "stores/remote_config.h"
#include "stores/server_config.h"
#include "stores/server_manager.h"
#include "stores/server_use.h"
#include "stores/setting_manager.h"
#include "support/http_stub_server.h"
#include "support/small_volume.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

// Puts a small volume on the profile directory for each test, so that a test can use up the room
// the stores are written to. The order matters: the volume is mounted on the base fixture's
// path(), so the base sets up first and tears down last.
class StoreDiskFullTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        ServerManager::resetForTest();
        // 1 << 20 is 1 MiB, enough for the stores in their normal size and small enough to fill
        // quickly.
        volume = std::make_unique<test::SmallVolume>(path(), 1 << 20);
        if (!volume->mounted())
            GTEST_SKIP() << "cannot mount a small volume here";
    }
    // Runs after a skipped SetUp as well, so it must cope with a volume that was created but not
    // mounted.
    void TearDown() override
    {
        ServerManager::resetForTest();
        volume.reset();
        TempProfileDir::TearDown();
    }
    std::unique_ptr<test::SmallVolume> volume;
};

// Each store is saved small while there is room, grown in memory, then saved again on the filled
// volume. The first save gives the bytes that the failed second one must leave in place.
TEST_F(StoreDiskFullTest, SaveOfEveryStoreFailsWholeAndTellsTheUser)
{
    // 96 * 1024 is 98304 characters, at least one byte each in the file. That is four times the 24
    // KiB left free below, so the grown store cannot fit.
    const QString big(96 * 1024, QLatin1Char('x'));
    // Growing and saving are separate steps because the plain save has to run once before the
    // store is grown.
    const struct {
        const char* file;
        std::function<void()> grow;
        std::function<void()> save;
    } stores[] = {
        {"zelvin_subscribe.json", [&] { ServerManager::getCustomGroup()->remark = big; },
         [] { test::run(ServerManager::saveServerConfig()); }},
        {"zelvin_subscribe_use.json", [&] { ServerManager::getUse().geosite = QStringList{big}; },
         [] { test::run(ServerManager::saveUse()); }},
        {"zelvin_routing_group.json",
         [&] {
             auto rules = std::make_shared<DiversionRulesGroup>();
             rules->domain = QStringList{big};
             ServerManager::getDiversionCustomGroup()->groups.append(rules);
         },
         [] { test::run(ServerManager::saveDiversionGroupConfig()); }},
        {"zelvin_setting.json", [&] { SettingManager::getConfig().origin_sb_profile = big; },
         [] { test::run(SettingManager::save()); }},
        {"remote_config.json", [&] { RemoteConfigManager::getConfig().donate_url = big; },
         [] { test::run(RemoteConfigManager::_saveConfig()); }},
    };
    for (const auto& s : stores) {
        SCOPED_TRACE(s.file);
        s.save();
        const QByteArray before = readFile(s.file);
        ASSERT_FALSE(before.isEmpty());

        // The room is taken after the first save; filled earlier, the volume could leave no file
        // to compare with.
        ASSERT_TRUE(volume->fillLeaving(24 * 1024));
        int notices = 0;
        // The hook refers to a counter that lives for one round of the loop, so it is taken out
        // again before the round ends.
        ErrorReporterUtils::setNoSpaceAlertForTest([&] { ++notices; });
        s.grow();
        s.save();
        ErrorReporterUtils::setNoSpaceAlertForTest(nullptr);
        // At least one notice is asked for; how many a single failed save raises is left open.
        EXPECT_GE(notices, 1);
        EXPECT_TRUE(readFile(s.file) == before) << "the store on disk keeps its bytes";
        // The next store needs the room back for its own first save.
        volume->release();
    }
}

// A full disk under the three things that write a user's data: a profile download, a save and a restore.
// Each says in its own text that the disk is full, and no store changes.
TEST_F(StoreDiskFullTest, ADownloadASaveAndARestoreOnAFullDiskSaySoAndChangeNothing)
{
    // All four stores are saved while there is room, so each later comparison has a file behind
    // it.
    ServerManager::getCustomGroup();
    test::run(ServerManager::saveServerConfig());
    test::run(ServerManager::saveDiversionGroupConfig());
    test::run(ServerManager::saveUse());
    test::run(SettingManager::save());
    const QStringList stores{
        QStringLiteral("zelvin_subscribe.json"), QStringLiteral("zelvin_routing_group.json"),
        QStringLiteral("zelvin_subscribe_use.json"), QStringLiteral("zelvin_setting.json")};

    // A profile of a few hundred links: far more than the room left.
    QByteArray links;
    for (int i = 0; links.size() < 256 * 1024; ++i)
        links +=
            "socks://192.0.2.1:" + QByteArray::number(1000 + i % 60000) + "#s" + QByteArray::number(i) + "\n";
    test::HttpStubServer http([&](const test::StubRequest&) {
        test::StubResponse r;
        r.body = links;
        return r;
    });
    ASSERT_TRUE(http.listen());
    // An archive from elsewhere whose stores are larger than the room left.
    QTemporaryDir elsewhere;
    // The archive is built in a temporary folder of its own, so making it takes nothing from the
    // small volume.
    const QString archive = elsewhere.filePath(QStringLiteral("backup.zip"));
    {
        QDir source(elsewhere.filePath(QStringLiteral("stores")));
        ASSERT_TRUE(source.mkpath(QStringLiteral(".")));
        QFile store(source.filePath(QStringLiteral("zelvin_subscribe.json")));
        ASSERT_TRUE(store.open(QIODevice::WriteOnly));
        // The padding alone is 204800 bytes against 24576 left free, so the unpacked store cannot
        // fit. The group id "restored" is looked up after each road to show that nothing was taken
        // in.
        store.write(R"({"items": [{"groupid": "restored", "remark": ")" + QByteArray(200 * 1024, 'r') +
                    "\"}]}");
        // Closing writes out what is still buffered, so the archive gets the whole store.
        store.close();
        ASSERT_FALSE(test::run(ZipUtils::zip({store.fileName()}, archive)));
    }

    // One counter and one hook serve all three roads, so a road that counts notices has to compare
    // with the count at its own start.
    int notices = 0;
    ErrorReporterUtils::setNoSpaceAlertForTest([&] { ++notices; });
    // Each road returns the text of its failure, or an empty string if it succeeded. An empty
    // string cannot contain the expected text, so an unexpected success fails the check.
    const struct {
        const char* road;
        std::function<QString()> run;
        QString says;
    } roads[] = {
        {"a profile download",
         [&] {
             ProfileAddOptions options;
             options.remark = QStringLiteral("big");
             options.source = QString::fromLatin1(http.baseUrl()) + QStringLiteral("/links");
             const auto error = test::run(ServerManager::addRemoteConfig(options));
             return error ? error->message : QString();
         },
         QStringLiteral("the disk is full")},
        {"a save",
         [&] {
             ServerManager::getCustomGroup()->remark = QString(96 * 1024, QLatin1Char('x'));
             // The download before it may have raised notices already; only a rise during this
             // save counts.
             const int before = notices;
             test::run(ServerManager::saveServerConfig());
             // The save's failure reaches the user as the disk-full notice.
             return notices > before ? LocaleSettings::instance().translations()->meta.deviceNoSpace()
                                     : QString();
         },
         QStringLiteral("Not enough disk space")},
        {"a restore",
         [&] {
             const ServerManager::RestoreOutcome outcome = test::run(ServerManager::restoreFromZip(
                 archive, std::nullopt, {QStringLiteral("zelvin_subscribe.json")}));
             return outcome.error ? outcome.error->message : QString();
         },
         QStringLiteral("the disk is full")},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        // Taken anew for each road, so a change is charged to the road that made it.
        QList<QByteArray> before;
        for (const QString& name : stores)
            before << readFile(name);
        ASSERT_TRUE(volume->fillLeaving(24 * 1024));
        const QString text = road.run();
        volume->release();
        EXPECT_TRUE(text.contains(road.says)) << text.toStdString();
        for (qsizetype i = 0; i < stores.size(); ++i)
            EXPECT_TRUE(readFile(stores[i]) == before[i]) << stores[i].toStdString() << " changed";
        // Comparing files would miss a group added in memory alone, so the manager is asked for
        // the downloaded and the restored group too.
        EXPECT_FALSE(ServerManager::getGroupByUrlOrPath(QString::fromLatin1(http.baseUrl()) +
                                                        QStringLiteral("/links")));
        EXPECT_FALSE(ServerManager::getByGroupId(QStringLiteral("restored")));
        EXPECT_TRUE(QDir(PathUtils::backupDir()).entryList(QDir::Files).isEmpty())
            << "no archive of a restore that did not happen";
    }
    // The hook refers to a local counter and must not outlive this test.
    ErrorReporterUtils::setNoSpaceAlertForTest(nullptr);
}

}  // namespace
