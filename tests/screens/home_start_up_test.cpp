// What the home screen does once the program is ready: the automatic connect, the links kept until
// then, and the automatic backups after profile events.
#include <qcoro/qcorotimer.h>
#include <QDate>
#include <QDateTime>
#include <QFile>

#include "home_fixture.h"
#include "screens/profiles/scheme_handler.h"
#include "ui/dialog_utils.h"

namespace {

QStringList homeStartUpRestores;

// Records the inner address taken from the link and reports success, so the cases can check which
// links were handled and in what order without any download.
QCoro::Task<SchemeHandler::Result> homeStartUpRestore(PageContext, QString url)
{
    homeStartUpRestores << url;
    co_return std::nullopt;
}

// The running count and its highest value show whether backups overlap: two at once would leave
// the maximum at 2.
int homeStartUpBackupsRunning = 0;
int homeStartUpBackupsMax = 0;
QStringList homeStartUpBackupPaths;

// The path is taken by value, so it stays valid in the coroutine across the wait.
QCoro::Task<std::optional<ReturnResultError>> homeStartUpBackup(PageContext, QString path)
{
    ++homeStartUpBackupsRunning;
    homeStartUpBackupsMax = std::max(homeStartUpBackupsMax, homeStartUpBackupsRunning);
    homeStartUpBackupPaths << path;
    // Keeps the backup open for 30 ms, which gives further requests time to arrive while it runs.
    // Without a suspension here an overlap could not show.
    co_await QCoro::sleepFor(std::chrono::milliseconds(30));
    // A real file is written, so the pruning afterwards finds the new backup among the old ones.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("zip");
    --homeStartUpBackupsRunning;
    co_return std::nullopt;
}

class HomeStartUpTest : public HomeFixture {
protected:
    void SetUp() override
    {
        // The records are cleared before the fixture starts, because the home screen may already
        // handle links during its set-up and these must not be wiped.
        homeStartUpRestores.clear();
        homeStartUpBackupsRunning = 0;
        homeStartUpBackupsMax = 0;
        homeStartUpBackupPaths.clear();
        HomeFixture::SetUp();
        SchemeHandler::setRestoreBackupFromUrlForTest(&homeStartUpRestore);
        HomeScreen::setBackupToZipForTest(&homeStartUpBackup);
    }
    void TearDown() override
    {
        HomeScreen::resetForTest();
        HomeFixture::TearDown();
        SchemeHandler::resetForTest();
    }
    void afterHomePushed() override
    {
        // Links that come before the start-up is done: only the last one is kept.
        SchemeHandler::setRestoreBackupFromUrlForTest(&homeStartUpRestore);
        for (const char* link : {"zelvin://restore-backup?url=https://b.example/1.zip",
                                 "zelvin://restore-backup?url=https://b.example/2.zip"})
            home->onProtocolUrlReceived(QString::fromLatin1(link));
    }
    // Every file of one time, as a copy of the folder or a clock tick coarser than the writes leaves
    // them.
    static void touch(const QString& name)
    {
        // Opening for writing creates an empty file, and the file has to be open for its time to
        // be set. With one time for all of them, only the names can tell which backup is newer.
        QFile file(PathUtils::backupDir() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QDateTime copied(QDate(2024, 1, 7), QTime(12, 0), Qt::UTC);
        ASSERT_TRUE(file.setFileTime(copied, QFileDevice::FileModificationTime));
    }
    static QStringList backups()
    {
        // Sorted by name, so the lists can be compared directly: dated names start with a digit
        // and come before "my backup.zip".
        QStringList names = QDir(PathUtils::backupDir()).entryList(QDir::Files, QDir::Name);
        return names;
    }
};

class HomeAutoConnectTest : public HomeStartUpTest {
protected:
    // Set in the constructor because SetUp() already brings up the home screen. The launch link is
    // a third one beside the two sent in afterHomePushed().
    HomeAutoConnectTest()
    {
        autoConnect = true;
        launchUrl = QStringLiteral("zelvin://restore-backup?url=https://b.example/launch.zip");
    }
};

TEST_F(HomeAutoConnectTest, AnEarlierAgreementLetsTheStartConnectAndTheLastKeptLinkIsHandledOnce)
{
    EXPECT_TRUE(test::waitUntil([&] { return coreRunning(); }, 30000));
    EXPECT_TRUE(test::waitUntil([] { return !homeStartUpRestores.isEmpty(); }));
    test::drainPostedEvents();
    // Three links came before the start-up was done: the launch link, 1.zip and 2.zip. A list with
    // 2.zip alone shows that the others were replaced, not queued.
    EXPECT_EQ(homeStartUpRestores, QStringList{QStringLiteral("https://b.example/2.zip")});
    EXPECT_TRUE(home->initFinished());
    EXPECT_TRUE(home->pendingUrl().isEmpty());

    // From now on a link is handled at once.
    home->onProtocolUrlReceived(QStringLiteral("zelvin://restore-backup?url=https://b.example/3.zip"));
    test::drainPostedEvents();
    EXPECT_EQ(homeStartUpRestores.size(), 2);
    EXPECT_EQ(homeStartUpRestores.value(1), QStringLiteral("https://b.example/3.zip"));
}

// A fresh install: the setting is on by default and there is no profile yet.
class HomeAutoConnectWithoutServersTest : public HomeStartUpTest {
protected:
    HomeAutoConnectWithoutServersTest() { autoConnect = true; }
    // Runs before the screen exists, so the start-up finds no server at all from its first look
    // on.
    void beforeHome() override
    {
        EXPECT_TRUE(test::run(ServerManager::removeGroup(QStringLiteral("p1"), true)));
        ASSERT_EQ(ServerManager::getConfig().getServersCount(true), 0);
    }
};

TEST_F(HomeAutoConnectWithoutServersTest, NothingStartsAndNoErrorIsShown)
{
    // Waits until the start-up is over and its kept link was handled; only then do the checks that
    // nothing started mean anything.
    ASSERT_TRUE(test::waitUntil([&] { return home->initFinished() && !homeStartUpRestores.isEmpty(); }));
    test::drainPostedEvents();
    EXPECT_FALSE(coreRunning());
    EXPECT_TRUE(statesSeen.isEmpty());
    EXPECT_EQ(harness.topDialog(), nullptr) << "a start was tried";
    // The menu entry is there from the first start on, beside the link handler.
    EXPECT_TRUE(QFile::exists(PathUtils::desktopEntryPath()));
    EXPECT_TRUE(QFile::exists(PathUtils::urlSchemeHandlerEntryPath()));
}

TEST_F(HomeStartUpTest, BackupsRunOneAtATimeAndPruningKeepsTheFiveNewestDatedOnes)
{
    // Six dated backups and two files with other names. Today's backup makes seven dated ones, so
    // the two oldest, 01-01 and 01-02, have to go, while the undated files are neither counted nor
    // removed.
    for (const char* name : {"2024-01-01.zip", "2024-01-02.zip", "2024-01-03.zip", "2024-01-04.zip",
                             "2024-01-05.zip", "2024-01-06.zip", "my backup.zip", "notes.txt"})
        touch(QString::fromLatin1(name));
    SettingManager::getConfig().auto_backup.add_profile = true;
    const auto group = ServerManager::getByGroupId(QStringLiteral("p1"));
    ASSERT_TRUE(group);
    // Three requests in a row: the first starts a backup at once, the other two fall into its run
    // and are merged into one. That gives two backups, both under today's name.
    for (int i = 0; i < 3; ++i)
        ServerManager::onEventAddConfig().fire(group);
    EXPECT_TRUE(home->autoBackupRunning());
    ASSERT_TRUE(test::waitUntil([&] { return !home->autoBackupRunning(); }));
    EXPECT_EQ(homeStartUpBackupsMax, 1);
    EXPECT_EQ(homeStartUpBackupPaths.size(), 2) << "the requests made while one ran give one more";
    const QString today =
        QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".zip");
    EXPECT_TRUE(homeStartUpBackupPaths.value(0).endsWith(QLatin1Char('/') + today));
    EXPECT_EQ(backups(), (QStringList{QStringLiteral("2024-01-03.zip"), QStringLiteral("2024-01-04.zip"),
                                      QStringLiteral("2024-01-05.zip"), QStringLiteral("2024-01-06.zip"),
                                      today, QStringLiteral("my backup.zip"), QStringLiteral("notes.txt")}));
}

TEST_F(HomeStartUpTest, ProfileEventsBackUpOnlyWhenTheirSettingIsOnAndServersRemain)
{
    const auto group = ServerManager::getByGroupId(QStringLiteral("p1"));
    ASSERT_TRUE(group);
    // add picks the event, onAdd and onRemove are the two settings, serversLeft tells whether the
    // group stays enabled, and backs is the expected outcome. The second and fourth rows switch on
    // only the setting of the other event, which must not count.
    struct Case {
        bool add;
        bool onAdd;
        bool onRemove;
        bool serversLeft;
        bool backs;
    };
    const Case cases[] = {
        {true, true, false, true, true},    {true, false, true, true, false},
        {false, false, true, true, true},   {false, true, false, true, false},
        {false, false, true, false, false},
    };
    for (const Case& c : cases) {
        homeStartUpBackupPaths.clear();
        SettingManager::getConfig().auto_backup.add_profile = c.onAdd;
        SettingManager::getConfig().auto_backup.remove_profile = c.onRemove;
        // Disabling the only group stands for "no servers left"; nothing has to be removed for it.
        group->enable = c.serversLeft;
        if (c.add)
            ServerManager::onEventAddConfig().fire(group);
        else
            ServerManager::onEventRemoveConfig().fire(QStringLiteral("gone"), true, false);
        // A backup counts as running from the moment the event is fired, so this wait cannot pass
        // before a backup that was due has begun.
        ASSERT_TRUE(test::waitUntil([&] { return !home->autoBackupRunning(); }));
        EXPECT_EQ(homeStartUpBackupPaths.size(), c.backs ? 1 : 0)
            << c.add << c.onAdd << c.onRemove << c.serversLeft;
    }
    // The group belongs to the shared configuration, so the last row's change is taken back.
    group->enable = true;
}

// Links that come while an alert is open wait for it, and are then taken one after the other, in the
// order they came.
TEST_F(HomeAutoConnectTest, LinksThatComeWhileAnAlertIsOpenAreTakenInOrderOnceItCloses)
{
    // The link kept from the start-up has to be through first, or it would be counted among the
    // links sent below.
    ASSERT_TRUE(
        test::waitUntil([&] { return home->initFinished() && !homeStartUpRestores.isEmpty(); }, 30000));
    test::drainPostedEvents();
    const qsizetype before = homeStartUpRestores.size();
    // The task is kept and not waited for: it ends only when the alert closes, which happens
    // further down.
    auto alert = DialogUtils::showAlertDialog(home->context(), QStringLiteral("A notice the user reads"));
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    for (const char* link : {"zelvin://restore-backup?url=https://b.example/4.zip",
                             "zelvin://restore-backup?url=https://b.example/5.zip"})
        home->onProtocolUrlReceived(QString::fromLatin1(link));
    test::drainPostedEvents();
    EXPECT_EQ(homeStartUpRestores.size(), before) << "nothing is taken over the open alert";

    // The routes change again in the turn the alert closes (the next dialog of a road opens): the
    // wait of the links, over by then, is not woken a second time.
    harness.clickInTop(QStringLiteral("okButton"));
    // Sent by hand right after the click, before the event loop runs again, so both route changes
    // fall into the same turn.
    Q_EMIT home->context().navigator()->routesChanged();
    ASSERT_TRUE(test::waitUntil([&] { return homeStartUpRestores.size() == before + 2; }))
        << homeStartUpRestores.join(' ').toStdString();
    test::drainPostedEvents();
    // Only the entries after the start-up are compared: with one handled before, mid(1) leaves
    // 4.zip and 5.zip, each once and in the order they came.
    EXPECT_EQ(homeStartUpRestores.mid(before), (QStringList{QStringLiteral("https://b.example/4.zip"),
                                                            QStringLiteral("https://b.example/5.zip")}));
}

}  // namespace
