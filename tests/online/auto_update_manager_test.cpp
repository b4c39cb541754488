/*
 * Drives the update manager against a local HTTP stub that serves both the update list and the
 * installer. The check tests set a list, let a check run and then look at the offer in
 * versionCheck(), the files in the cache directory and the path checkReplace() hands out. Offer
 * and download are separate results: an offer can stand while nothing is downloaded or kept. The
 * last two tests cover auto_update.json, the record that carries the offer over a restart, through
 * load(), init() and uninit(). The manager is reached through static calls, so its state carries
 * over from one step of a test to the next.
 */
#include "online/auto_update_manager.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "foundation/app_platform.h"
#include "foundation/app_version.h"
#include "foundation/path_utils.h"
#include "online/remote_check_fixture.h"
#include "stores/remote_config.h"
#include "stores/setting_manager.h"
#include "support/core_service_launcher.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using test::reply;
using test::StubRequest;
using test::StubResponse;

// Serves as the installer's body and as the source of its digest, so an entry built with the
// default digest passes verification.
const QByteArray kInstaller = "installer bytes";

// Platforms the maker's list may name besides the one this program runs on.
QStringList otherPlatforms()
{
    // The running platform is taken out, so first() is a foreign one on whichever system the tests
    // run: linux on Windows, windows elsewhere.
    QStringList out{"windows", "linux", "macos", "android"};
    out.removeAll(QString(AppPlatform::kName));
    return out;
}

QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Gives the tests a stub server, builders for list entries and access to the cache directory. The
// handler reads the response members when a request comes in, so a test may change listResponse or
// installerResponse between two checks.
class AutoUpdateManagerTest : public test::RemoteCheckFixture {
protected:
    void SetUp() override
    {
        RemoteCheckFixture::SetUp();
        server.setHandler([this](const StubRequest& r) {
            // The prefix match lets the list address carry a query. A request for another path
            // counts as an installer download, which is what downloads measures.
            if (QByteArray(r.target).startsWith("/autoupdate.json"))
                return listResponse;
            ++downloads;
            return installerResponse;
        });
        // The server has to listen before its base URL is read, here for the configuration host
        // and later in item() for the installer address.
        ASSERT_TRUE(server.listen());
        RemoteConfigHosts::current().configHost = QString::fromLatin1(server.baseUrl());
        // The stub speaks plain HTTP. Without this permission the installer would not be fetched,
        // as the "plain http" case below shows.
        AutoUpdateManager::setAllowPlainHttpForTest(true);
    }

    // An update-list entry for `version` whose installer lies on the stand-in. Its address holds "404",
    // which must not pass for a missing file.
    QByteArray item(const QString& version, const QString& extra = QString(), const QString& sha = QString(),
                    const QString& platform = AppPlatform::kName, const QString& file = "pkg.deb") const
    {
        // extra is added last on purpose: when it repeats a key such as version_channel, the JSON
        // parser keeps the later value, so it overrides the default written before it. A null sha
        // gives the right digest, while an empty but non-null one is written as it is and makes an
        // entry without a digest.
        return (QStringLiteral(R"({"platform": ")") + platform +
                QStringLiteral(R"(", "channels": ["*"], "version_channel": ["stable"],)"
                               R"( "version": ")") +
                version + QStringLiteral(R"(", "url": ")") + QString::fromLatin1(server.baseUrl()) +
                QStringLiteral("/v404/") + file + QStringLiteral(R"(", "sha256": ")") +
                (sha.isNull() ? sha256Of(kInstaller) : sha) + QStringLiteral("\"") + extra +
                QStringLiteral("}"))
            .toUtf8();
    }
    void setList(std::initializer_list<QByteArray> items)
    {
        QByteArray body = "[";
        // The body starts as "[" with size 1, so the comma is left out before the first entry and
        // put before the later ones: two entries a and b give [a,b].
        for (const QByteArray& i : items)
            body += (body.size() > 1 ? "," : "") + i;
        listResponse = reply(200, body + "]");
    }
    void check() { test::run(AutoUpdateManager::_check()); }
    QString cacheFile(const QString& name) const { return QDir(PathUtils::cacheDir()).filePath(name); }
    // QDir sorts by name by default, so tests can compare the result with a list in a fixed order.
    QStringList cacheFiles() const { return QDir(PathUtils::cacheDir()).entryList(QDir::Files); }

    test::HttpStubServer server;
    StubResponse listResponse = reply(200, "[]");
    StubResponse installerResponse = reply(200, kInstaller);
    int downloads = 0;
    const QString newer = QStringLiteral("99.0.0.0");
    const QString current = AppUtils::getBuildinVersion();
};

TEST_F(AutoUpdateManagerTest, TheFirstFittingEntryDecidesTheOffer)
{
    // With the automatic download off, the cases look at the choice of an entry alone, and the
    // download count at the end must still be 0.
    SettingManager::getConfig().auto_download_udpate_pkg = false;
    struct Case {
        const char* name;
        QString channelSetting;
        QList<QByteArray> items;
        QString offered;  // empty: no offer
    };
    // The list order matters: the first entry that fits the platform and channels settles the
    // answer, even when it is the built-in version and a newer one follows. The version becomes
    // part of the installer's file name in the cache, so one with path parts such as "/../" gives
    // no offer.
    const Case cases[] = {
        {"newer", "stable", {item(newer)}, newer},
        {"the built-in version decides before a newer one", "stable", {item(current), item(newer)}, ""},
        {"another update channel passed over",
         "stable",
         {item("98.0.0.0", R"(, "version_channel": ["beta"])"), item(newer)},
         newer},
        {"an unknown channel setting acts as stable", "nightly", {item(newer)}, newer},
        {"the beta channel",
         "beta",
         {item(newer), item("98.0.0.0", R"(, "version_channel": ["beta"])")},
         "98.0.0.0"},
        {"another install channel passed over",
         "stable",
         {item("98.0.0.0", R"(, "channels": ["store"])")},
         ""},
        {"a version that is no file name is refused", "stable", {item("99.0.0.0/../../evil")}, ""},
        {"another platform's entry passed over",
         "stable",
         {item("99.1.0.0", {}, {}, otherPlatforms().first()), item(newer)},
         newer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingManager::getConfig().auto_update_channel = c.channelSetting;
        QByteArray body = "[";
        for (const QByteArray& i : c.items)
            body += (body.size() > 1 ? "," : "") + i;
        listResponse = reply(200, body + "]");
        // This starts a check and returns before it is done, hence the wait. It also fetches the
        // list anew for each case, where a plain trigger soon after the last check would not.
        AutoUpdateManager::updateChannelChanged();
        test::waitUntil([] { return !AutoUpdateManager::checking(); });
        EXPECT_EQ(AutoUpdateManager::versionCheck().new_version, !c.offered.isEmpty());
        EXPECT_EQ(AutoUpdateManager::versionCheck().version, c.offered);
    }
    EXPECT_EQ(downloads, 0);
}

TEST_F(AutoUpdateManagerTest, AListOfOtherPlatformsOnlyGivesNoOffer)
{
    QList<QByteArray> items;
    // Two package types for each foreign platform, so that a familiar file suffix alone cannot
    // make an entry fit.
    for (const QString& platform : otherPlatforms())
        items << item(newer, {}, {}, platform, "pkg.deb") << item(newer, {}, {}, platform, "setup.exe");
    QByteArray body = "[";
    for (const QByteArray& i : items)
        body += (body.size() > 1 ? "," : "") + i;
    listResponse = reply(200, body + "]");
    check();
    EXPECT_FALSE(AutoUpdateManager::versionCheck().new_version);
    EXPECT_TRUE(AutoUpdateManager::versionCheck().version.isEmpty());
    EXPECT_EQ(downloads, 0);
    EXPECT_FALSE(test::run(AutoUpdateManager::checkReplace()));
}

TEST_F(AutoUpdateManagerTest, AnOfferIsDownloadedVerifiedAndHandedToTheUpdateScreen)
{
    // Installers left from earlier are cleared away, whatever their names, while a file of another
    // type stays.
    writeFile("cache/old.exe", "old");
    writeFile("cache/98.0.0.0.deb", "older");
    writeFile("cache/keep.txt", "not an installer");
    setList({item(newer)});
    check();
    EXPECT_EQ(downloads, 1);
    // The download is stored under its version with the suffix of the address, so pkg.deb becomes
    // 99.0.0.0.deb.
    EXPECT_EQ(cacheFiles(), QStringList({newer + ".deb", "keep.txt"}));
    const std::optional<QString> path = test::run(AutoUpdateManager::checkReplace());
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, cacheFile(newer + ".deb"));
    const Json stored = Json::parse(readFile("auto_update.json").toStdString());
    EXPECT_EQ(stored["version"], newer.toStdString());
    EXPECT_TRUE(stored["new_version"].get<bool>());

    // A file changed after the check is not run.
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("tampered");
    // Closing writes out the buffered bytes, so that the next call reads the changed content. The
    // name is still right and just the digest differs, which is enough to refuse the file and
    // delete it.
    file.close();
    EXPECT_FALSE(test::run(AutoUpdateManager::checkReplace()));
    EXPECT_FALSE(QFileInfo::exists(*path));
}

TEST_F(AutoUpdateManagerTest, AWrongOrMissingDigestOrAPlainAddressIsNeverKept)
{
    // The offer stands in each case; what differs is whether a download is tried. The wrong digest
    // shows only after one download, whereas the other cases are settled before a request is made.
    // The file member has a default, so rows that do not care about the package type leave it out.
    struct Case {
        const char* name;
        QString sha;
        bool allowHttp;
        int expectedDownloads;
        QString file = "pkg.deb";
    };
    const Case cases[] = {
        {"wrong digest", sha256Of("other bytes"), true, 1},
        {"no digest: offered, not downloaded", "", true, 0},
        {"plain http", sha256Of(kInstaller), false, 0},
        // Packages this system has no installer for are left to the download page.
        {"a Windows installer", sha256Of(kInstaller), true, 0, "setup.exe"},
        {"an AppImage while not running from one", sha256Of(kInstaller), true, 0, "Zelvin.AppImage"},
        {"no package type", sha256Of(kInstaller), true, 0, "download?id=7"},
    };
    // An AppImage sets APPIMAGE for the program it starts. Clearing it keeps the AppImage case
    // independent of how the tests were launched.
    test::ScopedEnv noAppImage("APPIMAGE", QByteArray());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives through the whole loop, so the counter has to start again for each
        // case.
        downloads = 0;
        // The flag governs the installer's address and not the list: with it off, the list is
        // still read over plain HTTP and the offer is made.
        AutoUpdateManager::setAllowPlainHttpForTest(c.allowHttp);
        setList({item(newer, QString(), c.sha, AppPlatform::kName, c.file)});
        AutoUpdateManager::updateChannelChanged();
        test::waitUntil([] { return !AutoUpdateManager::checking(); });
        EXPECT_TRUE(AutoUpdateManager::versionCheck().new_version);
        EXPECT_EQ(downloads, c.expectedDownloads);
        EXPECT_TRUE(cacheFiles().isEmpty()) << cacheFiles().join(", ").toStdString();
        EXPECT_FALSE(test::run(AutoUpdateManager::checkReplace()));
    }
}

TEST_F(AutoUpdateManagerTest, A404WithdrawsTheOfferAndOtherFailuresKeepIt)
{
    setList({item(newer)});
    // The installer's address contains "404", so keeping the offer here also shows that the
    // response status decides and not the text of the address.
    installerResponse = reply(500, "");
    check();
    EXPECT_TRUE(AutoUpdateManager::versionCheck().new_version);
    EXPECT_TRUE(cacheFiles().isEmpty());

    // Within the gate a trigger retries the download without fetching the list.
    const int listFetches = int(server.requests().size()) - downloads;
    installerResponse = reply(404, "");
    check();
    EXPECT_EQ(int(server.requests().size()) - downloads, listFetches);
    EXPECT_FALSE(AutoUpdateManager::versionCheck().new_version);
    EXPECT_TRUE(AutoUpdateManager::versionCheck().version.isEmpty());
}

TEST_F(AutoUpdateManagerTest, TheStoredAnswerIsReadAsWrittenAndClearedOnceInstalled)
{
    // The record has a version but no new_version, which must be read as false and not worked out
    // from the version.
    writeFile("auto_update.json", (R"({"latest_check": "2026-03-01 09:00:00.000", "version": ")" + newer +
                                   R"(", "url": "https://x/y.exe", "sha256": "ab"})")
                                      .toUtf8());
    test::run(AutoUpdateManager::load());
    EXPECT_FALSE(AutoUpdateManager::versionCheck().new_version);
    EXPECT_EQ(AutoUpdateManager::versionCheck().version, newer);
    EXPECT_EQ(AutoUpdateManager::versionCheck().sha256, "ab");

    // The built-in version reached the stored one: the record and, 10 s later, its installer go.
    writeFile("auto_update.json", (R"({"new_version": true, "version": ")" + current + R"("})").toUtf8());
    writeFile("cache/" + current + ".deb", "installed");
    writeFile("cache/" + current + ".exe", "left by an earlier version");
    // init() clears the offer both in memory and in the file, while the installers stay until the
    // delay is run below.
    test::run(AutoUpdateManager::init());
    EXPECT_TRUE(AutoUpdateManager::versionCheck().version.isEmpty());
    EXPECT_FALSE(Json::parse(readFile("auto_update.json").toStdString())["new_version"].get<bool>());
    // Runs the 10 s delay by hand instead of waiting for it. Both suffixes of the installed
    // version must be gone afterwards.
    EXPECT_EQ(fire(10000ms), 1);
    EXPECT_TRUE(cacheFiles().isEmpty());
}

TEST_F(AutoUpdateManagerTest, AStartRewritesTheClearedRecordOnlyWhenTheFileDiffers)
{
    const QString path = PathUtils::autoUpdateFilePath();
    // No file yet: the cleared record is written.
    test::run(AutoUpdateManager::init());
    // The bytes the program itself writes for an empty record are the measure for the two restarts
    // below.
    const QByteArray cleared = readFile("auto_update.json");
    ASSERT_FALSE(cleared.isEmpty());
    EXPECT_TRUE(Json::parse(cleared.toStdString())["version"].get<std::string>().empty());

    // The same bytes found again: the file is left as it is.
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    {
        // setFileTime needs an open file, and ReadWrite opens it without cutting its content as
        // WriteOnly would. The inner scope closes the file before the restart.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // uninit() followed by init() plays a restart of the program within one test.
    test::run(AutoUpdateManager::uninit());
    test::run(AutoUpdateManager::init());
    // A rewrite would move the time forward by about an hour. Whole seconds are compared because a
    // file system may not keep the fraction.
    EXPECT_EQ(QFileInfo(path).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());

    // The same record written otherwise: written again as the program writes it.
    writeFile("auto_update.json", cleared + "\n");
    // The added line break leaves the JSON meaning the same, so a rewrite shows that the bytes are
    // compared and not the parsed values.
    test::run(AutoUpdateManager::uninit());
    test::run(AutoUpdateManager::init());
    EXPECT_EQ(readFile("auto_update.json"), cleared);
}

}  // namespace
