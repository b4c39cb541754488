/*
 * Drives the profile list and its merge, reorder, settings and share flows through the real
 * widgets, over the home fixture's navigator and server store. Most tests add profiles to the
 * store, open the page, click or drag, and then compare the rows shown with the store, the dialogs
 * and the saved files. Many actions finish through the event loop, so posted events are drained or
 * a condition is awaited before the result is read. AppFlags::serverDirty records that the core
 * needs a rebuild; tests clear it just before the action under examination. Expansion, settings
 * and locale are shared by the process, so a change to them reaches beyond a single page.
 */
#include <gmock/gmock.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <nlohmann/json.hpp>

#include "home_fixture.h"
#include "i18n/locale_settings.h"
#include "platform/os_version.h"
#include "platform/version_helper.h"
#include "screens/profiles/my_profiles_merge_screen.h"
#include "screens/profiles/my_profiles_reorder_screen.h"
#include "screens/profiles/my_profiles_screen.h"
#include "screens/profiles/profile_share.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/group_item_rows.h"
#include "support/core_schema.h"
#include "support/file_dialog_driver.h"
#include "support/http_stub_server.h"
#include "support/small_volume.h"
#include "ui/group_expansion.h"

namespace {

// A fixed system version keeps the exported configuration independent of the machine that runs the
// tests.
class ShareBuildOsVersion : public OsVersion {
public:
    OsVersionInfo info() const override { return OsVersionInfo{10, 0, 19045, QStringLiteral("Windows")}; }
};

// Builds a socks server through the same JSON reader a profile uses. The latency is text: a number
// for a measured delay, words for a failed check, empty for an untested server.
ProxyConfigPtr profilesServer(const QString& groupId, const QString& tag, int port,
                              const QString& latency = {})
{
    auto server = std::make_shared<ProxyConfig>();
    server->fromJson(
        Json{{"type", "socks"}, {"tag", tag.toStdString()}, {"server", "127.0.0.1"}, {"server_port", port}});
    server->setGroupid(groupId);
    server->setLatency(latency);
    return server;
}

// Builds a profile without adding it to the store. An empty url makes a local profile, any other a
// remote one, and that decides which actions the list offers.
ServerConfigGroupItemPtr profilesGroup(const QString& id, const QString& remark, const QStringList& tags,
                                       const QString& url = {})
{
    auto group = std::make_shared<ServerConfigGroupItem>();
    group->groupid = id;
    group->remark = remark;
    group->urlOrPath = url;
    group->type = SubscriptionLinkType::singbox;
    // Ports count up from a base between 3000 and 3999: a base of 3120 gives the first two servers
    // 3121 and 3122. Servers of one profile thus differ in port, which matters because disabling
    // works on type, address and port together.
    int port = 3000 + int(qHash(id) % 1000);
    for (const QString& tag : tags)
        group->servers.append(profilesServer(id, tag, ++port));
    return group;
}

// The home screen over the stand-in core with its two-server profile "p1", and the profile list opened
// from it.
class MyProfilesScreenTest : public HomeFixture {
protected:
    void TearDown() override
    {
        // Expansion outlives the page, so without this reset the next test would start with
        // profiles already open.
        GroupExpansion::resetForTest();
        HomeFixture::TearDown();
    }

    // Returns null when the page on top is not the profile list. Each call pushes a page, so a
    // pointer from before leave() must not be used again.
    MyProfilesScreen* open()
    {
        navigator->push(ProfilesRoutes::myProfilesScreen);
        test::drainPostedEvents();
        return qobject_cast<MyProfilesScreen*>(navigator->currentPage());
    }

    // Goes through the page's own back button, so whatever the page saves or reports on closing
    // happens as it would for a user. It serves the pages opened from the list as well.
    void leave()
    {
        test::click(navigator->currentPage()->findChild<QWidget*>("backButton"));
        test::drainPostedEvents();
    }

    // Looks the row up by key, made from the kind and the profile alone. The row must be found
    // anew after a rebuild, since expanding or removing a profile shifts those below it.
    static int rowOfGroup(MyProfilesScreen* screen, const QString& id)
    {
        return screen->model().find(MyProfilesModel::keyOf(
            MyProfilesRow{MyProfilesRow::Kind::profile, ServerManager::getByGroupId(id), nullptr, 0}));
    }

    // Gives the displayed position and the tag, such as "2.b", so a comparison covers order,
    // filtering and numbering at once. Servers of collapsed profiles have no row and are absent.
    static QStringList shownTags(MyProfilesScreen* screen)
    {
        QStringList tags;
        for (const auto& row : screen->model().rows())
            if (row.kind == MyProfilesRow::Kind::server)
                tags << QStringLiteral("%1.%2").arg(row.number).arg(row.server->tag());
        return tags;
    }

    static QStringList shownGroups(MyProfilesScreen* screen)
    {
        QStringList ids;
        for (const auto& row : screen->model().rows())
            if (row.kind == MyProfilesRow::Kind::profile)
                ids << row.group->groupid;
        return ids;
    }

    // An assertion here leaves only this helper, so the calling test goes on and its later checks
    // fail too.
    void tap(MyProfilesScreen* screen, int row, MyProfilesHit part)
    {
        ASSERT_GE(row, 0);
        // Part positions are in viewport coordinates, so the row is scrolled into view and the
        // events drained before a point is taken.
        screen->list()->scrollTo(screen->model().index(row), QAbstractItemView::PositionAtCenter);
        test::drainPostedEvents();
        ASSERT_FALSE(screen->list()->partRect(row, int(part)).isEmpty())
            << "part " << int(part) << " not shown";
        test::click(screen->list()->viewport(), screen->list()->pointOf(row, part));
        test::drainPostedEvents();
    }

    void tapGroup(MyProfilesScreen* screen, const QString& id, MyProfilesHit part)
    {
        tap(screen, rowOfGroup(screen, id), part);
    }

    // Clicks the dialog's own button where it has one. A dialog without the wanted button is
    // accepted or rejected directly, which lets one helper answer both questions and plain alerts.
    void answerTop(const QString& route, bool accept)
    {
        QDialog* dialog = topDialog(route);
        ASSERT_NE(dialog, nullptr) << route.toStdString();
        auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("okButton"));
        auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"));
        if (accept && ok)
            test::click(ok);
        else if (!accept && cancel)
            test::click(cancel);
        else
            accept ? dialog->accept() : dialog->reject();
        test::drainPostedEvents();
    }

    // Gives null if the page does not appear in time, so callers assert the result before using
    // it.
    template <typename Page>
    Page* waitForPage()
    {
        test::waitUntil([&] { return qobject_cast<Page*>(navigator->currentPage()) != nullptr; });
        return qobject_cast<Page*>(navigator->currentPage());
    }

    void chooseInSheet(const QString& name)
    {
        // The button can exist while its sheet is still sliding in, and a click aimed then could
        // miss it. Waiting for the sheet to rest fixes the position.
        ASSERT_TRUE(test::waitUntil([&] {
            return harness.inTop<QPushButton>(name) != nullptr && test::sheetAtRest(navigator);
        })) << name.toStdString();
        test::click(harness.inTop<QPushButton>(name));
        test::drainPostedEvents();
    }

    // Lists the store's own order, including the custom profile that the screen leaves out.
    static QStringList storedIds()
    {
        QStringList ids;
        for (const auto& group : ServerManager::getConfig().items)
            ids << group->groupid;
        return ids;
    }

    // The profile must exist, as the lookup result is dereferenced without a check.
    static QStringList tagsOf(const QString& id)
    {
        QStringList tags;
        for (const auto& server : ServerManager::getByGroupId(id)->servers)
            tags << server->tag();
        return tags;
    }

    // Parses without exceptions: a file that cannot be opened gives a null value and broken text a
    // discarded one. Neither is an object, so a polling caller can test for that and try again.
    Json storedFile() const
    {
        QFile file(PathUtils::subscribeFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return Json::parse(file.readAll().toStdString(), nullptr, false);
    }
};

TEST_F(MyProfilesScreenTest, ExpandCollapseAndTheExpansionOutlivesThePage)
{
    ServerManager::getConfig().items.append(profilesGroup("p2", "two", {"a", "b", "c"}));
    MyProfilesScreen* screen = open();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(navigator->routeNames().last(), "MyProfilesScreen");
    // The custom profile is present in the store before the next line shows that the list omits
    // it.
    EXPECT_EQ(ServerManager::getCustomGroup()->remark, "Custom");
    EXPECT_EQ(shownGroups(screen), (QStringList{"p1", "p2"})) << "the custom profile is never listed";
    EXPECT_TRUE(shownTags(screen).isEmpty());
    EXPECT_TRUE(screen->findChild<QWidget*>("expandAllButton")->isVisible());
    grabBoth(QStringLiteral("my_profiles_collapsed"));

    tapGroup(screen, "p2", MyProfilesHit::expand);
    EXPECT_EQ(shownTags(screen), (QStringList{"1.a", "2.b", "3.c"}));
    EXPECT_TRUE(screen->findChild<QWidget*>("collapseAllButton")->isVisible());

    // Expand-all while only some are open closes every one; then it opens all.
    test::click(screen->findChild<QWidget*>("collapseAllButton"));
    test::drainPostedEvents();
    EXPECT_TRUE(MyProfilesScreen::expandGroup().isEmpty());
    test::click(screen->findChild<QWidget*>("expandAllButton"));
    test::drainPostedEvents();
    EXPECT_EQ(shownTags(screen), (QStringList{"1.HK 01", "2.JP 02", "1.a", "2.b", "3.c"}));
    grabBoth(QStringLiteral("my_profiles_expanded"));

    // Closes p1 and leaves p2 open, a mixed state that neither an all-open nor an all-closed
    // default could imitate on the new page.
    tapGroup(screen, "p1", MyProfilesHit::expand);
    leave();
    screen = open();
    EXPECT_EQ(shownTags(screen), (QStringList{"1.a", "2.b", "3.c"})) << "the expansion lives for the run";
}

TEST_F(MyProfilesScreenTest, HiddenAndSortedServersFollowTheTwoSettings)
{
    auto group = profilesGroup("p2", "two", {});
    // One server for each kind of result: slow, untested, failed and fast, stored in an order that
    // differs from the sorted one.
    group->servers = {profilesServer("p2", "s120", 1, "120"), profilesServer("p2", "untested", 2),
                      profilesServer("p2", "failed", 3, "timeout"), profilesServer("p2", "s35", 4, "35")};
    ServerManager::getConfig().items.append(group);
    MyProfilesScreen::expandGroup().insert("p2");
    auto& ui = SettingManager::getConfig().ui_screen;
    struct Case {
        bool hide;
        bool sort;
        bool queued;
        QStringList shown;
    };
    // Sorting puts measured servers first by number, so 35 precedes 120 although text order would
    // reverse them, then untested, then failed ones. Hiding drops the failed server only, and
    // numbering follows the filter: s35 moves from 4 to 3.
    const Case cases[] = {
        {false, false, false, {"1.s120", "2.untested", "3.failed", "4.s35"}},
        {false, true, false, {"1.s35", "2.s120", "3.untested", "4.failed"}},
        {true, false, false, {"1.s120", "2.untested", "3.s35"}},
        {true, true, false, {"1.s35", "2.s120", "3.untested"}},
        // A queued profile-wide test shows the stored order, unfiltered.
        {true, true, true, {"1.s120", "2.untested", "3.failed", "4.s35"}},
    };
    MyProfilesScreen* screen = open();
    for (const Case& c : cases) {
        ui.hide_invalid_server_my_profiles = c.hide;
        ui.sort_server_my_profiles = c.sort;
        group->groupTestQueue = c.queued ? QStringList{"s120"} : QStringList{};
        // The settings and the queue were changed directly, so the page is told to rebuild its
        // rows.
        screen->_buildData();
        EXPECT_EQ(shownTags(screen), c.shown) << c.hide << c.sort << c.queued;
    }
    group->groupTestQueue.clear();
    // Both settings are still on here, so the list would show three servers while the title says
    // four.
    EXPECT_EQ(MyProfilesDelegate::groupTitle(*group), "two[4]") << "the title counts stored servers";
}

TEST_F(MyProfilesScreenTest, TheSettingsPageWritesBothSwitchesAndRebuildsOnReturn)
{
    // A failed result on HK 01 gives the hiding switch something to hide once the page returns.
    ServerManager::getByGroupId("p1")->servers.first()->setLatency("timeout");
    MyProfilesScreen::expandGroup().insert("p1");
    MyProfilesScreen* screen = open();
    test::click(screen->findChild<QWidget*>("moreButton"));
    test::drainPostedEvents();
    chooseInSheet("moreSetting");
    ASSERT_EQ(navigator->routeNames().last(), "GroupScreen:MyProfilesScreen.setting");
    auto* page = navigator->currentPage()->findChild<GroupPageView*>();
    ASSERT_NE(page, nullptr);
    const auto switches = page->findChildren<QAbstractButton*>(QStringLiteral("switch"));
    ASSERT_GE(switches.size(), 2);
    // The first switch controls hiding. The click must reach the settings at once, before the page
    // is left.
    test::click(switches[0]);
    test::drainPostedEvents();
    EXPECT_TRUE(SettingManager::getConfig().ui_screen.hide_invalid_server_my_profiles);
    EXPECT_FALSE(AppFlags::settingsDirty) << "the switches change only this list";
    leave();
    // Coming back rebuilds the list with the new setting: HK 01 is gone and JP 02 takes number 1.
    EXPECT_EQ(shownTags(screen), (QStringList{"1.JP 02"}));
}

// The profile's enable switch as painted in its row matches a switch row's switch in the same state:
// the track's middle and the knob's centre have the same colours.
void expectSwitchLikeTheOthers(MyProfilesScreen* screen, int row, bool on)
{
    const QRect cell = screen->list()->partRect(row, int(MyProfilesHit::enableSwitch));
    ASSERT_FALSE(cell.isEmpty());
    const QSize size(GroupSwitchButton::kWidth, GroupSwitchButton::kHeight);
    // Centres the switch in its cell to find the top left corner; the sample points below are
    // measured from there.
    const QPoint origin = cell.center() - QPoint(size.width() / 2, size.height() / 2);
    // Both images use the same pixel format. Widget coordinates index the grabbed image directly,
    // which holds at a device pixel ratio of 1.
    const QImage shown = screen->list()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage wanted(size, QImage::Format_RGB32);
    // The reference is painted over the row's own background, taken from the corner pixel, so
    // blended edges do not differ because of what lies beneath.
    wanted.fill(shown.pixel(origin));
    QPainter painter(&wanted);
    painter.setRenderHint(QPainter::Antialiasing);
    GroupSwitchButton::paintSwitch(painter, QRectF(QPointF(0, 0), size), on, false, RowDelegate::colors());
    painter.end();
    const int middle = size.height() / 2;
    // The knob sits 3 pixels from the end that matches the state. For a switch of 40 by 20, the
    // middle is 10 and the knob's centre falls at x = 27 when on and x = 13 when off.
    const int knob = on ? size.width() - 3 - middle : 3 + middle;
    for (const QPoint at : {QPoint(size.width() / 2, middle), QPoint(knob, middle)})
        EXPECT_EQ(QColor(shown.pixel(origin + at)).name(), QColor(wanted.pixel(at)).name())
            << (on ? "on" : "off") << " at " << at.x();
}

TEST_F(MyProfilesScreenTest, SwitchingAProfileOffReachesTheStoreAndTheFlag)
{
    MyProfilesScreen* screen = open();
    expectSwitchLikeTheOthers(screen, rowOfGroup(screen, "p1"), true);
    // Opening the page is excluded from the check, so a true flag afterwards comes from the tap.
    AppFlags::serverDirty = false;
    tapGroup(screen, "p1", MyProfilesHit::enableSwitch);
    // The store changes after the tap has been processed, not within it, hence the wait.
    ASSERT_TRUE(test::waitUntil([] { return !ServerManager::getByGroupId("p1")->enable; }));
    EXPECT_TRUE(AppFlags::serverDirty);
    test::drainPostedEvents();
    expectSwitchLikeTheOthers(screen, rowOfGroup(screen, "p1"), false);
    // A disabled profile still offers its latency test.
    EXPECT_TRUE(screen->list()->partRect(rowOfGroup(screen, "p1"), int(MyProfilesHit::latency)).isValid());
    grabBoth(QStringLiteral("my_profiles_disabled"));

    // Off and on again still marks the core for a rebuild.
    AppFlags::serverDirty = false;
    tapGroup(screen, "p1", MyProfilesHit::enableSwitch);
    ASSERT_TRUE(test::waitUntil([] { return ServerManager::getByGroupId("p1")->enable; }));
    EXPECT_TRUE(AppFlags::serverDirty);
    // Leaves the profile disabled, so the saved file must differ from the default that the check
    // below falls back on.
    tapGroup(screen, "p1", MyProfilesHit::enableSwitch);
    ASSERT_TRUE(test::waitUntil([] { return !ServerManager::getByGroupId("p1")->enable; }));

    // Closing the page writes the flag to the profile store.
    leave();
    // The file may be written after the page has closed, so it is read repeatedly. A missing
    // "enable" key counts as true, so the wait ends only when false was really stored.
    ASSERT_TRUE(test::waitUntil([&] {
        const Json stored = storedFile();
        if (!stored.is_object() || !stored.contains("items"))
            return false;
        for (const Json& item : stored["items"])
            if (item.value("groupid", "") == "p1")
                return item.value("enable", true) == false;
        return false;
    }));
}

TEST_F(MyProfilesScreenTest, RemovingAProfileAsksFirstAndFlagsOnlyAnEnabledOne)
{
    ServerManager::getConfig().items.append(profilesGroup("p2", "two", {"a"}));
    // Disabled before removal, so that taking it away changes nothing for the core and must leave
    // the flag alone.
    ServerManager::getByGroupId("p2")->enable = false;
    MyProfilesScreen* screen = open();
    AppFlags::serverDirty = false;

    tapGroup(screen, "p2", MyProfilesHit::remove);
    ASSERT_NE(topDialog(UiRoutes::showConfirmDialog), nullptr);
    EXPECT_THAT(labelsOf(topDialog(UiRoutes::showConfirmDialog)).toStdString(),
                ::testing::HasSubstr("Are you sure to delete?\ntwo"))
        << "the question names the profile it removes";
    grabBoth(QStringLiteral("my_profiles_delete_confirm"));
    // Cancelling first shows that the question alone removes nothing; the same tap is then
    // repeated and confirmed.
    answerTop(UiRoutes::showConfirmDialog, false);
    EXPECT_TRUE(ServerManager::getByGroupId("p2"));
    tapGroup(screen, "p2", MyProfilesHit::remove);
    answerTop(UiRoutes::showConfirmDialog, true);
    ASSERT_TRUE(test::waitUntil([] { return !ServerManager::getByGroupId("p2"); }));
    EXPECT_FALSE(AppFlags::serverDirty) << "the removed profile was disabled";
    EXPECT_EQ(shownGroups(screen), (QStringList{"p1"}));

    // The enabled profile is the contrast: its removal must raise the flag that p2 left clear.
    tapGroup(screen, "p1", MyProfilesHit::remove);
    answerTop(UiRoutes::showConfirmDialog, true);
    ASSERT_TRUE(test::waitUntil([] { return !ServerManager::getByGroupId("p1"); }));
    EXPECT_TRUE(AppFlags::serverDirty);
    test::drainPostedEvents();
    EXPECT_TRUE(shownGroups(screen).isEmpty());
}

TEST_F(MyProfilesScreenTest, UpdatingARemoteProfileDownloadsItAndShowsAFailure)
{
    QByteArray body = R"({"outbounds":[{"type":"socks","tag":"US 9","server":"127.0.0.1","server_port":1090},
        {"type":"socks","tag":"US 10","server":"127.0.0.1","server_port":1091}]})";
    int status = 200;
    int delayMs = 0;
    // The handler reads status, body and delay by reference at each request, so assigning to them
    // scripts the next download. They are declared before the server and therefore outlive it.
    test::HttpStubServer stub([&](const test::StubRequest&) {
        test::StubResponse response;
        response.status = status;
        response.body = body;
        response.delayMs = delayMs;
        return response;
    });
    ASSERT_TRUE(stub.listen());
    const QString url = QString::fromLatin1(stub.baseUrl()) + QStringLiteral("/sub");
    // The url makes this profile remote; its one old server must be replaced by the two from the
    // body.
    auto remote = profilesGroup("r1", "remote", {"old"}, url);
    // With a site address the row gains the website button, which the expected list further down
    // includes.
    remote->site = QStringLiteral("https://example.org/panel");
    ServerManager::getConfig().items.append(remote);
    MyProfilesScreen* screen = open();

    const QList<MyProfilesHit> localButtons =
        MyProfilesDelegate::actionButtons(*ServerManager::getByGroupId("p1"), false);
    // A local profile offers adding servers, while a remote one offers updating and a QR code in
    // its place.
    EXPECT_EQ(localButtons,
              (QList<MyProfilesHit>{MyProfilesHit::add, MyProfilesHit::edit, MyProfilesHit::latency}));
    EXPECT_EQ(MyProfilesDelegate::actionButtons(*remote, false),
              (QList<MyProfilesHit>{MyProfilesHit::update, MyProfilesHit::qrcode, MyProfilesHit::edit,
                                    MyProfilesHit::latency, MyProfilesHit::website}));

    // The download answers late: the row turns its spinner meanwhile, and a second tap is no failure.
    delayMs = 1500;
    tapGroup(screen, "r1", MyProfilesHit::update);
    EXPECT_TRUE(ServerManager::isReloading("r1"));
    grabBoth(QStringLiteral("my_profiles_updating"));
    tapGroup(screen, "r1", MyProfilesHit::update);
    EXPECT_EQ(topDialog(UiRoutes::showAlertDialog), nullptr);
    // The time limit is far above the delay, so a slow machine does not fail the test.
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }, 20000));
    EXPECT_FALSE(ServerManager::isReloading("r1"));
    EXPECT_THAT(labelsOf(topDialog(UiRoutes::showAlertDialog)).toStdString(),
                ::testing::HasSubstr("Updated successfully\nServers: 2"));
    grabBoth(QStringLiteral("my_profiles_updated"));
    answerTop(UiRoutes::showAlertDialog, true);
    EXPECT_EQ(tagsOf("r1"), (QStringList{"US 9", "US 10"}));
    // Counted before the later updates: two taps made a single request, so the second one never
    // reached the network.
    EXPECT_EQ(stub.requests().size(), 1);
    delayMs = 0;

    // In a right-to-left language the answer reads in that language's words and order.
    LocaleSettings::instance().setLocale(AppLocale::ar);
    // The layout direction follows the locale change with a delay. Updating earlier could produce
    // the message before the switch has taken effect.
    ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::layoutDirection() == Qt::RightToLeft; }));
    tapGroup(screen, "r1", MyProfilesHit::update);
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }, 20000));
    EXPECT_THAT(labelsOf(topDialog(UiRoutes::showAlertDialog)).toStdString(),
                ::testing::HasSubstr("تم التحديث بنجاح\nالخوادم: 2"));
    grabBoth(QStringLiteral("my_profiles_updated_rtl"));
    answerTop(UiRoutes::showAlertDialog, true);
    // Back to English, because the failure text checked next is English and the locale would
    // otherwise stay changed for the rest of the run.
    LocaleSettings::instance().setLocale(AppLocale::en);
    ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::layoutDirection() == Qt::LeftToRight; }));

    // The body still holds two valid servers, so the status alone makes this download a failure.
    status = 500;
    tapGroup(screen, "r1", MyProfilesHit::update);
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    EXPECT_THAT(labelsOf(topDialog(UiRoutes::showAlertDialog)).toStdString(),
                ::testing::HasSubstr("Update failed:"));
    answerTop(UiRoutes::showAlertDialog, true);
    EXPECT_EQ(tagsOf("r1"), (QStringList{"US 9", "US 10"})) << "a failed download keeps the servers";
}

TEST_F(MyProfilesScreenTest, SharingWritesOneProfileConfigurationAndDeletesItAfterwards)
{
    OsVersion::setForTest(std::make_unique<ShareBuildOsVersion>());
    VersionHelper::resetForTest();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("shared.json"));
    // An empty profile for the direct build at the end of the test.
    ServerManager::getConfig().items.append(profilesGroup("p2", "two", {}));
    MyProfilesScreen* screen = open();
    tapGroup(screen, "p1", MyProfilesHit::share);
    QFileDialog* save = test::waitForFileDialog();
    // The assertion guards the lookups that follow, which use the dialog without further checks.
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), "profile_share.json");
    test::chooseInFileDialog(save, target);
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(target); }));
    test::drainPostedEvents();
    // The configuration is first written to a share path of its own and copied to the chosen
    // place; that first file must be gone once the copy exists.
    EXPECT_FALSE(QFile::exists(ProfileShare::sharePath()))
        << "the shared file holds secrets and does not stay";
    // The user is told what went where.
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    EXPECT_THAT(
        labelsOf(topDialog(UiRoutes::showAlertDialog)).toStdString(),
        ::testing::HasSubstr(("Exported 2 servers to " + QDir::toNativeSeparators(target)).toStdString()));
    grabBoth(QStringLiteral("my_profiles_exported"));
    answerTop(UiRoutes::showAlertDialog, true);
    QFile copy(target);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // Parsed without exceptions, so a damaged export fails the next assertion instead of aborting
    // the test.
    const Json shared = Json::parse(copy.readAll().toStdString(), nullptr, false);

    ASSERT_TRUE(shared.is_object());
    QStringList keys;
    for (const auto& [key, value] : shared.items())
        keys << QString::fromStdString(key);
    // The comparison includes order. The expected sequence is not alphabetical, so Json has to
    // keep keys in the order they were inserted.
    EXPECT_EQ(keys, (QStringList{"experimental", "log", "ntp", "dns", "inbounds", "outbounds", "route"}));
    QStringList tags;
    for (const Json& outbound : shared["outbounds"])
        tags << QString::fromStdString(outbound.value("tag", ""));
    EXPECT_TRUE(tags.contains("HK 01") && tags.contains("JP 02")) << tags.join(',').toStdString();
    // A tun inbound must not appear in an exported configuration.
    for (const Json& inbound : shared["inbounds"])
        EXPECT_NE(inbound.value("type", ""), "tun");
    // The result is checked against the core's schema, which catches faults that the key and tag
    // comparisons would miss.
    EXPECT_THAT(test::validateCoreConfig(shared), ::testing::IsEmpty());

    // A profile without servers still gives a whole configuration.
    const auto empty = ProfileShare::buildConfig("p2");
    ASSERT_FALSE(empty.error);
    EXPECT_TRUE(empty.data->contains("route") && empty.data->contains("dns"));
    EXPECT_THAT(test::validateCoreConfig(*empty.data), ::testing::IsEmpty());
}

// Saving the copy over a file the user already has replaces it only once the whole copy is written: on
// a full disk the old file stays as it was and the alert names the fault.
TEST_F(MyProfilesScreenTest, SharingOverAnExistingFileKeepsItWhenTheCopyFails)
{
    OsVersion::setForTest(std::make_unique<ShareBuildOsVersion>());
    VersionHelper::resetForTest();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The small volume covers the temporary folder, so it must exist before the old file is
    // written there. Declared after the folder, it is also torn down before the folder is removed.
    test::SmallVolume volume(folder.path(), 256 * 1024);
    // Mounting needs rights that some machines do not grant; there the test is skipped rather than
    // failed.
    if (!volume.mounted())
        GTEST_SKIP() << "no right to mount a small volume";
    const QString target = folder.filePath(QStringLiteral("kept.json"));
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("{\"kept\": true}") > 0);
    old.close();
    MyProfilesScreen* screen = open();
    // The dialog asks before it replaces a file; the user says yes.
    QTimer replace;
    // The question box appears while the file dialog is being answered and no test code can run in
    // between. A repeating timer still fires in that event loop and presses Yes on any visible
    // message box that has it.
    QObject::connect(&replace, &QTimer::timeout, [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                    yes->click();
    });
    replace.start(20);
    // The same steps run twice, once on the full volume and once with room. A failed assertion
    // returns from the lambda only.
    const auto shareTo = [&] {
        tapGroup(screen, "p1", MyProfilesHit::share);
        QFileDialog* save = test::waitForFileDialog();
        ASSERT_NE(save, nullptr);
        test::chooseInFileDialog(save, target);
    };
    // Gives an empty array when the file cannot be opened, which equals neither the old content
    // nor a new export.
    const auto content = [&] {
        QFile file(target);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    // Leaves no free bytes, after the old file is already in place, so only the new copy is
    // affected.
    ASSERT_TRUE(volume.fillLeaving(0));
    shareTo();
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    EXPECT_THAT(labelsOf(topDialog(UiRoutes::showAlertDialog)).toStdString(),
                ::testing::HasSubstr(("copy failed: " + target).toStdString()));
    answerTop(UiRoutes::showAlertDialog, true);
    EXPECT_EQ(content(), "{\"kept\": true}");
    // Listing the folder also exposes leftovers under other names, such as a temporary file used
    // for the copy.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), (QStringList{"kept.json"}))
        << "no half-written copy stays beside it";

    volume.release();
    shareTo();
    // The old file starts with a brace and a quote, the export with a brace and a line break.
    // Waiting for the latter means the replacement has happened, which mere existence of the file
    // could not show.
    ASSERT_TRUE(test::waitUntil([&] { return content().startsWith("{\n"); }));
    EXPECT_TRUE(Json::parse(content().toStdString(), nullptr, false).contains("outbounds"));
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    EXPECT_THAT(labelsOf(topDialog(UiRoutes::showAlertDialog)).toStdString(),
                ::testing::HasSubstr(("Exported 2 servers to " + target).toStdString()));
}

TEST_F(MyProfilesScreenTest, ServerMenuDisablesSharesRemovesAndHidesEditForNovices)
{
    auto remote = profilesGroup("r1", "remote", {"x", "y"}, QStringLiteral("http://127.0.0.1:1/sub"));
    // A second server with the first one's type, address and port.
    auto twin = profilesServer("r1", "x twin", int(remote->servers[0]->server_port()));
    remote->servers.append(twin);
    // With the profile disabled, changes to its servers must not ask for a rebuild of the core.
    remote->enable = false;
    ServerManager::getConfig().items.append(remote);
    MyProfilesScreen::expandGroup().insert("r1");
    MyProfilesScreen* screen = open();
    const auto x = remote->servers[0];

    // The context menu lists the sheet's entries, indented.
    QStringList sheetTexts;
    for (const auto& entry : screen->getLongPressServerWidgets(*x, false))
        sheetTexts << entry.text;
    // The port comes from the server, because profilesGroup derives it from a hash of the profile
    // id.
    EXPECT_EQ(sheetTexts, (QStringList{QStringLiteral("Disable[socks;127.0.0.1;%1]").arg(x->server_port()),
                                       "Share", "View", "Remove", "Edit"}));
    const int row = screen->model().find(MyProfilesModel::serverKey("r1", "x"));
    ASSERT_GE(row, 0);
    const QPoint at = screen->list()->pointOf(row, MyProfilesHit::row);
    // The event is sent straight to the viewport with both local and global positions, so the menu
    // opens without a real mouse.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, screen->list()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(screen->list()->viewport(), &menuEvent);
    test::drainPostedEvents();
    auto* menu = screen->findChild<QMenu*>("serverContextMenu");
    ASSERT_NE(menu, nullptr);
    QStringList menuTexts;
    for (QAction* action : menu->actions())
        menuTexts << action->text();
    QStringList indented;
    for (const QString& text : sheetTexts)
        indented << QStringLiteral("  ") + text;
    EXPECT_EQ(menuTexts, indented);

    // Disabling one server disables its twin; a disabled profile sets no flag.
    AppFlags::serverDirty = false;
    // The first entry is the disable action, as the list compared above establishes.
    menu->actions().first()->trigger();
    test::drainPostedEvents();
    menu->close();
    // The key is taken from the twin although the action was used on x. Its label turning to
    // "Enable[" shows that the menu reads the same entry.
    EXPECT_TRUE(ServerManager::getUse().disable.contains(ServerUse::getDisableKey(*twin)));
    EXPECT_TRUE(screen->getLongPressServerWidgets(*twin, false).first().text.startsWith("Enable["));
    EXPECT_FALSE(AppFlags::serverDirty);
    grabBoth(QStringLiteral("my_profiles_server_disabled"));

    // Remove asks first and names the server: a cancelled question keeps it.
    const auto removeThroughMenu = [&](const QString& tag) {
        // Looked up on each call, since earlier removals shift the rows.
        const int at = screen->model().find(MyProfilesModel::serverKey("r1", tag));
        EXPECT_GE(at, 0) << tag.toStdString();
        const QPoint point = screen->list()->pointOf(at, MyProfilesHit::row);
        QContextMenuEvent event(QContextMenuEvent::Mouse, point,
                                screen->list()->viewport()->mapToGlobal(point));
        QApplication::sendEvent(screen->list()->viewport(), &event);
        test::drainPostedEvents();
        auto* shown = screen->findChild<QMenu*>("serverContextMenu");
        EXPECT_NE(shown, nullptr);
        if (!shown)
            return;
        // The menu indents its entries by two spaces, so the text is trimmed before it is
        // compared.
        for (QAction* action : shown->actions())
            if (action->text().trimmed() == QLatin1String("Remove"))
                action->trigger();
        test::drainPostedEvents();
        shown->close();
    };
    removeThroughMenu("y");
    ASSERT_NE(topDialog(UiRoutes::showConfirmDialog), nullptr) << "Remove deleted without asking";
    EXPECT_THAT(labelsOf(topDialog(UiRoutes::showConfirmDialog)).toStdString(),
                ::testing::HasSubstr("Are you sure to delete?\ny"));
    answerTop(UiRoutes::showConfirmDialog, false);
    EXPECT_EQ(tagsOf("r1"), (QStringList{"x", "y", "x twin"}));
    EXPECT_TRUE(remote->proxyFilterRemove.isEmpty());

    // Confirmed, it goes; removing from a remote profile remembers the tag once.
    removeThroughMenu("y");
    answerTop(UiRoutes::showConfirmDialog, true);
    // The store changes only after the confirmation has been processed, so the check waits for y
    // to leave the profile.
    ASSERT_TRUE(test::waitUntil([&] { return tagsOf("r1") == QStringList{"x", "x twin"}; }));
    EXPECT_EQ(remote->proxyFilterRemove, (QStringList{"y"}));
    // Puts the tag back as if a later download had brought it in again, to see that a second
    // removal does not list it twice.
    remote->servers.append(profilesServer("r1", "y", 4444));
    // This call removes at once; the confirmation belongs to the menu action.
    screen->removeServer(remote->servers.last());
    EXPECT_EQ(remote->proxyFilterRemove, (QStringList{"y"}));
    EXPECT_FALSE(AppFlags::serverDirty);
    // A local profile keeps no such list.
    screen->removeServer(ServerManager::getByGroupId("p1")->servers.first());
    EXPECT_TRUE(ServerManager::getByGroupId("p1")->proxyFilterRemove.isEmpty());
    EXPECT_TRUE(AppFlags::serverDirty);

    // A waiting test hides removal for every server of the profile; novices get no edit.
    remote->serverTestQueue = {"x twin"};
    SettingManager::getConfig().novice = true;
    QStringList busy;
    for (const auto& entry : screen->getLongPressServerWidgets(*x, false))
        busy << entry.text;
    EXPECT_EQ(busy.size(), 3) << busy.join('|').toStdString();
    EXPECT_FALSE(busy.contains("Remove") || busy.contains("Edit"));
}

TEST_F(MyProfilesScreenTest, TheServerShareLinkEscapesTheBase64AndTheTag)
{
    auto server = profilesServer("p1", "HK 01 ~ü", 1081);
    const QString link = MyProfilesScreen::serverShareLink(*server);
    ASSERT_TRUE(link.startsWith("ulink://install/?content=")) << link.toStdString();
    // The tag is percent-encoded as UTF-8: a space becomes %20 and ü the two bytes C3 BC, while
    // the tilde may stand unescaped.
    EXPECT_TRUE(link.endsWith("&format=json#HK%2001%20~%C3%BC")) << link.toStdString();
    const QString content = link.section("content=", 1).section("&format=", 0, 0);
    // Base64 may contain these three characters, but each has a meaning of its own in a query, so
    // they must arrive percent-encoded.
    EXPECT_FALSE(content.contains('+') || content.contains('/') || content.contains('='));
    // Decoding reverses the order of encoding: percent escapes first, then Base64.
    const QByteArray json = QByteArray::fromBase64(QByteArray::fromPercentEncoding(content.toLatin1()));
    EXPECT_TRUE(json.startsWith("[{\n\"") && json.endsWith("\n}]")) << json.toStdString();
    const Json parsed = Json::parse(json.toStdString());
    EXPECT_EQ(parsed[0]["tag"], "HK 01 ~ü");
    // The profile id has meaning only in the sender's store and is left out of the shared server.
    EXPECT_FALSE(parsed[0].contains("groupid"));
}

TEST_F(MyProfilesScreenTest, FavouritesAndLatencyResultsRepaintOnTheTimerOnly)
{
    MyProfilesScreen::expandGroup().insert("p1");
    MyProfilesScreen* screen = open();
    const int row = screen->model().find(MyProfilesModel::serverKey("p1", "HK 01"));
    tap(screen, row, MyProfilesHit::fav);
    ASSERT_EQ(ServerManager::getUse().fav.size(), 1);
    EXPECT_EQ(ServerManager::getUse().fav.first()->tag(), "HK 01");

    // Taken after the favourite tap, so the repaint it caused is not counted as one for a latency
    // result.
    const int renders = screen->renderCount();
    // Both servers change but only one event is fired, standing for a burst of results that a
    // single later repaint can cover.
    ServerManager::getByGroupId("p1")->servers[0]->setLatency("85");
    ServerManager::getByGroupId("p1")->servers[1]->setLatency("connect timeout");
    ServerManager::onEventTestLatency().fire("p1", "HK 01", false, false);
    test::drainPostedEvents();
    EXPECT_EQ(screen->renderCount(), renders) << "a result only marks a redraw";
    EXPECT_TRUE(screen->latencyRepaintPending());
    // Once the timer fires, the render count rises and the pending mark is cleared, so the next
    // result can schedule a repaint again.
    ASSERT_TRUE(test::waitUntil([&] { return screen->renderCount() > renders; }, 3000));
    EXPECT_FALSE(screen->latencyRepaintPending());
    grabBoth(QStringLiteral("my_profiles_latencies"));

    // The pointer finds why a check failed, on the red mark and on the row beside the name.
    const auto tipAt = [&](const ProxyConfigPtr& server, MyProfilesHit part) {
        const int at = screen->model().find(MyProfilesModel::serverKey("p1", server->tag()));
        // Qt hides a tip with a delay. Without waiting until it is gone, the text of the previous
        // query could be taken for the answer to this one.
        QToolTip::hideText();
        test::waitUntil([] {
            test::drainPostedEvents();
            return !QToolTip::isVisible();
        });
        QWidget* viewport = screen->list()->viewport();
        const QPoint point = screen->list()->pointOf(at, part);
        // A tool tip event sent directly skips the hover time and the need for a real pointer.
        QHelpEvent help(QEvent::ToolTip, point, viewport->mapToGlobal(point));
        QCoreApplication::sendEvent(viewport, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    const ProxyConfigPtr failed = ServerManager::getByGroupId("p1")->servers[1];
    const ProxyConfigPtr measured = ServerManager::getByGroupId("p1")->servers[0];
    // The mark gives the reason alone, while the row puts the tag in front of it. A measured
    // server has no tip on its latency and only its tag on the row.
    EXPECT_EQ(tipAt(failed, MyProfilesHit::serverLatency), "Latency test failed: connect timeout");
    EXPECT_EQ(tipAt(failed, MyProfilesHit::row), failed->tag() + "\nLatency test failed: connect timeout");
    EXPECT_EQ(tipAt(measured, MyProfilesHit::serverLatency), QString());
    EXPECT_EQ(tipAt(measured, MyProfilesHit::row), measured->tag());
    QToolTip::hideText();

    // Closing saves the favourite with the selections.
    leave();
    // Saving can finish after the page is gone, so the file is read until the favourite's tag
    // shows up in it.
    ASSERT_TRUE(test::waitUntil([] {
        QFile file(PathUtils::subscribeUseFilePath());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("HK 01");
    }));
}

TEST_F(MyProfilesScreenTest, MergingFoldsCheckedLocalProfilesIntoTheTarget)
{
    auto& items = ServerManager::getConfig().items;
    items.append(profilesGroup("A", "alpha", {"x", "y"}));
    items.append(profilesGroup("B", "beta", {"x"}));
    items.append(profilesGroup("T", "target", {"x"}));
    items.append(profilesGroup("R", "remote", {"r"}, QStringLiteral("https://127.0.0.1:1/sub")));
    // Every local profile is disabled, so merging them must leave the rebuild flag clear. The
    // remote one stays as it is, for it takes no part.
    for (const char* id : {"A", "B", "T", "p1"})
        ServerManager::getByGroupId(id)->enable = false;
    // A favourite inside a source profile, to see whether it follows its server into the target.
    ServerManager::toggleFav(ServerManager::getByGroupId("A")->getByTag("y"));
    MyProfilesScreen* screen = open();
    test::click(screen->findChild<QWidget*>("moreButton"));
    test::drainPostedEvents();
    ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
    grabBoth(QStringLiteral("my_profiles_more"));
    chooseInSheet("moreMerge");
    auto* merge = waitForPage<MyProfilesMergeScreen>();
    ASSERT_NE(merge, nullptr);
    EXPECT_FALSE(merge->findChild<QWidget*>("doneButton")->isVisible()) << "nothing to merge yet";

    // The picker offers only local profiles other than "custom".
    test::click(merge->findChild<GroupPageView*>()->findChildren<QWidget*>("groupItemPush").value(0));
    test::drainPostedEvents();
    ASSERT_EQ(navigator->routeNames().last(), "GroupScreen:profilesMergeTarget");
    auto* picker = navigator->currentPage()->findChild<GroupPageView*>();
    QStringList offered;
    for (QLabel* label : picker->findChildren<QLabel*>("label"))
        offered << label->text();
    // The offered names follow the store order; the remote profile and the custom one are absent.
    EXPECT_EQ(offered, (QStringList{"one", "alpha", "beta", "target"}));
    // Index 3 is "target" in the list just compared, which makes T the target.
    test::click(picker->findChildren<QWidget*>("groupItemPush").value(3));
    test::drainPostedEvents();
    ASSERT_EQ(navigator->currentPage(), merge);
    ASSERT_EQ(merge->target()->groupid, "T");
    QStringList sources;
    for (const auto& group : merge->sources())
        sources << group->groupid;
    // The sources are the local profiles other than the target, so rows 0, 1 and 2 are p1, A and
    // B.
    EXPECT_EQ(sources, (QStringList{"p1", "A", "B"}));

    // Checked A then B.
    for (int row : {1, 2}) {
        test::click(merge->list()->viewport(), merge->list()->pointOf(row, 1));
        test::drainPostedEvents();
    }
    grabBoth(QStringLiteral("my_profiles_merge"));
    AppFlags::serverDirty = false;
    test::click(merge->findChild<QWidget*>("doneButton"));
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    // Three servers are moved: x and y from A, and x from B. The one already in the target is not
    // counted.
    EXPECT_THAT(labelsOf(topDialog(UiRoutes::showAlertDialog)).toStdString(),
                ::testing::HasSubstr("Profiles merged: 2\nServers: 3"));
    grabBoth(QStringLiteral("my_profiles_merge_done"));
    answerTop(UiRoutes::showAlertDialog, true);
    ASSERT_TRUE(test::waitUntil([&] { return navigator->currentPage() == screen; }));
    // Clashing tags get the first free number. T already has x, so the x of A becomes x-1; y is
    // free and keeps its name; for the x of B both x and x-1 are taken, which leaves x-2.
    EXPECT_EQ(tagsOf("T"), (QStringList{"x", "x-1", "y", "x-2"}));
    EXPECT_FALSE(ServerManager::getByGroupId("A") || ServerManager::getByGroupId("B"));
    EXPECT_FALSE(AppFlags::serverDirty) << "only disabled profiles took part";
    ASSERT_EQ(ServerManager::getUse().fav.size(), 1);
    // The favourite now belongs to T instead of pointing at a profile that no longer exists.
    EXPECT_EQ(ServerManager::getUse().fav.first()->groupid(), "T");
    ASSERT_TRUE(test::waitUntil([&] { return !shownGroups(screen).contains("A"); }));
    // The unchecked p1 and the remote R remain, in their old order.
    EXPECT_EQ(shownGroups(screen), (QStringList{"p1", "T", "R"}));
}

TEST_F(MyProfilesScreenTest, ReorderingByDraggingReportsOnlyAChangedOrder)
{
    auto& items = ServerManager::getConfig().items;
    items.append(profilesGroup("p2", "two", {}));
    items.append(profilesGroup("p3", "three", {}));
    MyProfilesScreen* screen = open();
    // Opens the reorder page through the sheet each time, so it starts from the order now in the
    // store.
    const auto openReorder = [&] {
        test::click(screen->findChild<QWidget*>("moreButton"));
        test::drainPostedEvents();
        chooseInSheet("moreSort");
        return waitForPage<MyProfilesReorderScreen>();
    };
    // Drags with pointer events on the row's handle, not through the model. The target is a
    // viewport position, converted to global like the press.
    const auto drag = [&](MyProfilesReorderScreen* page, int from, QPoint to) {
        auto* view = page->list();
        test::Pointer pointer(view->window());
        pointer.press(view->viewport()->mapToGlobal(view->handleRect(from).center()));
        pointer.moveTo(view->viewport()->mapToGlobal(to));
        pointer.release();
        test::drainPostedEvents();
    };

    // Down and back again: nothing is reported.
    AppFlags::serverDirty = false;
    auto* page = openReorder();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->items().size(), 3) << "no custom profile";
    // The second index is an insertion point counted before the row is taken out. From p1, p2, p3
    // the move (0, 2) gives p2, p1, p3, and (1, 0) then puts p1 back in front.
    page->onReorder(0, 2);
    page->onReorder(1, 0);
    leave();
    EXPECT_EQ(storedIds(), (QStringList{"custom", "p1", "p2", "p3"}));
    // The order at closing is compared with the original, so two moves that cancel out leave no
    // trace.
    EXPECT_FALSE(AppFlags::serverDirty);

    // The first of three dragged below the last.
    page = openReorder();
    const QRect last = page->list()->visualRect(page->list()->model()->index(2, 0));
    // Dropping just above the bottom edge of the last row lies past its middle, so the dragged row
    // lands after it.
    drag(page, 0, QPoint(last.center().x(), last.bottom() - 4));
    QStringList order;
    for (const auto& item : page->items())
        order << item.groupId;
    EXPECT_EQ(order, (QStringList{"p2", "p3", "p1"}));
    grabBoth(QStringLiteral("my_profiles_reorder"));
    leave();
    // The first stored profile is the custom one. The reorder page leaves it out, so the
    // comparison starts behind it.
    ASSERT_TRUE(test::waitUntil([] { return storedIds().mid(1) == QStringList{"p2", "p3", "p1"}; }));
    EXPECT_TRUE(AppFlags::serverDirty);
    ASSERT_TRUE(test::waitUntil([&] { return shownGroups(screen) == QStringList{"p2", "p3", "p1"}; }));
}

}  // namespace
