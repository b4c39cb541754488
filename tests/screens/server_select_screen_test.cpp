/*
 * Drives the server selection page as a user would: opened from the home card or pushed for
 * multi-selection, then searched, tapped, long-pressed and left by back or done. Clicks go to the
 * list's viewport at points computed from a row and a part of it, and the outcome is read from the
 * row model, the stores, the written files and the home screen. Further tests cover the keyword
 * and display settings pages, a profile update, repaint signals, right-to-left layout and the type
 * column's width. Which groups are expanded outlives the page, so it is reset around each test,
 * and row numbers are looked up again after the list changes.
 */
#include <gmock/gmock.h>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <nlohmann/json.hpp>

#include "home_fixture.h"
#include "i18n/app_locale.h"
#include "i18n/translations.h"
#include "import/qt_print.h"
#include "screens/home/server_select_card.h"
#include "screens/home/server_select_keywords_screen.h"
#include "screens/home/server_select_screen.h"
#include "screens/routing/routing_name_list.h"
#include "settings_kit/group_item_rows.h"
#include "support/screen_faults.h"
#include "ui/group_expansion.h"
#include "ui/row_painter.h"
#include "ui/ui_routes.h"

namespace {

// The home screen over the stand-in core, with a second profile of remote servers and a custom
// automatic-selection group that picks its members by keyword.
class ServerSelectScreenTest : public HomeFixture {
protected:
    void SetUp() override
    {
        HomeFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so it has to be asked
        // for here before the stores are used.
        if (HasFatalFailure())
            return;
        GroupExpansion::resetForTest();
        auto group = std::make_shared<ServerConfigGroupItem>();
        group->groupid = "p2";
        group->remark = "two";
        // Ports run from 2001 in the order of the tags, which gives US far 2003, the number in its
        // disable key further down.
        int port = 2000;
        for (const char* tag : {"hk far", "JP far", "US far"}) {
            auto server = std::make_shared<ProxyConfig>();
            server->fromJson(
                Json{{"type", "socks"}, {"tag", tag}, {"server", "10.9.9.9"}, {"server_port", ++port}});
            server->setGroupid("p2");
            group->servers.append(server);
        }
        ServerManager::getConfig().items.append(group);
        auto custom = ServerManager::getCustomGroup();
        ASSERT_NE(custom, nullptr);
        // The word to be renamed stands on both sides of another one, so a rename that stops at
        // the first match would be noticed.
        custom->urltests = {ProxyUrltest{"fast", {}, {"HK", "x", "HK"}}};
        ServerManager::getUse().server_select_search_select = {"HK", "far"};
    }

    void TearDown() override
    {
        GroupExpansion::resetForTest();
        HomeFixture::TearDown();
    }

    // Needs the home screen on top. The result is null if some other page ended up there, so
    // callers assert on it.
    ServerSelectScreen* openFromCard()
    {
        test::click(home->findChild<QWidget*>("serverSelectCard"), QPoint(30, 30));
        test::drainPostedEvents();
        return qobject_cast<ServerSelectScreen*>(navigator->currentPage());
    }

    // `result` has two levels: the outer one is empty while the page is open, the inner one is
    // empty if the page was left without a result. The page works on the caller's `option` object
    // itself, so ticks can be read from it while the page is still open.
    ServerSelectScreen* openMulti(std::shared_ptr<ServerSelectScreenMultiSelectedOption> option,
                                  std::optional<std::optional<ServerSelectMultiResult>>& result)
    {
        ServerSelectScreenArgs args;
        args.multiSelectedOption = std::move(option);
        pending = waitResult(navigator->push(HomeRoutes::serverSelectMultiScreen, args), result);
        test::drainPostedEvents();
        return qobject_cast<ServerSelectScreen*>(navigator->currentPage());
    }

    // The task is taken by value so that the coroutine's frame owns it while suspended. `result`
    // is a reference and must stay alive until the page has been closed.
    static QCoro::Task<> waitResult(QCoro::Task<std::optional<ServerSelectMultiResult>> push,
                                    std::optional<std::optional<ServerSelectMultiResult>>& result)
    {
        result = co_await std::move(push);
    }

    // A server can be listed in a section and again in its profile; `from` finds the second row by
    // starting below the first. The result is -1 if there is none, which tap() reports as a
    // failure.
    static int rowOf(ServerSelectScreen* screen, const QString& tag, int from = 0)
    {
        const auto& rows = screen->model().rows();
        for (int i = from; i < rows.size(); ++i)
            if (rows[i].kind == ServerSelectRowKind::server && rows[i].server->tag() == tag)
                return i;
        return -1;
    }

    static int groupRow(ServerSelectScreen* screen, const QString& id)
    {
        return screen->model().find([&](const ServerSelectRow& row) {
            return row.kind == ServerSelectRowKind::groupTitle && row.group->groupid == id;
        });
    }

    // Keeps the order of the rows, and a server shown in two places appears twice.
    static QStringList shownTags(ServerSelectScreen* screen)
    {
        QStringList tags;
        // The servers of profiles; the saved automatic selection among the recent ones is left out.
        for (const auto& row : screen->model().rows())
            if (row.kind == ServerSelectRowKind::server && row.server->groupid() != "urltest")
                tags << row.server->tag();
        return tags;
    }

    // A row outside the viewport cannot be clicked, so it is centred first, and its point is
    // computed after the drain, when the list has settled. A failed assertion here leaves just
    // this helper, and the calling test goes on.
    void tap(ServerSelectScreen* screen, int row, ServerSelectHit part)
    {
        ASSERT_GE(row, 0);
        screen->list()->scrollTo(screen->model().index(row), QAbstractItemView::PositionAtCenter);
        test::drainPostedEvents();
        test::click(screen->list()->viewport(), screen->list()->pointOf(row, part));
        test::drainPostedEvents();
    }

    // Accepts the alert, so whatever waits for it continues during the drain.
    void closeAlert(const QString& expected)
    {
        QDialog* alert = topDialog(UiRoutes::showAlertDialog);
        ASSERT_NE(alert, nullptr) << "expected the alert: " << expected.toStdString();
        EXPECT_TRUE(labelsOf(alert).contains(expected)) << labelsOf(alert).toStdString();
        alert->accept();
        test::drainPostedEvents();
    }

    // Keeps the waiting coroutine's task beyond openMulti(), until the next push replaces it or
    // the fixture goes.
    QCoro::Task<> pending;
};

TEST_F(ServerSelectScreenTest, PickAServerFromTheHomeCardAfterSearchingAndExpanding)
{
    ServerSelectScreen* screen = openFromCard();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(navigator->routeNames().last(), "ServerSelectScreen");
    EXPECT_TRUE(screen->historyTimerActive())
        << "the home screen's current outbound is the automatic selection";
    EXPECT_TRUE(shownTags(screen).isEmpty()) << "every group starts collapsed";
    EXPECT_EQ(ServerManager::getCustomGroup()->remark, "Custom");

    // A search opens every group and shows only the matches; clearing it collapses them again.
    test::typeText(screen->findChild<QLineEdit*>("searchField"), "JP");
    test::drainPostedEvents();
    // The typed text is kept in lower case and still finds tags written in capitals.
    EXPECT_EQ(screen->searchText(), "jp");
    EXPECT_EQ(shownTags(screen), (QStringList{"JP 02", "JP far"}));
    test::click(screen->findChild<QWidget*>("clearSearchButton"));
    test::drainPostedEvents();
    EXPECT_TRUE(screen->searchText().isEmpty());
    EXPECT_TRUE(shownTags(screen).isEmpty());

    // The group title toggles its servers.
    tap(screen, groupRow(screen, "p1"), ServerSelectHit::expand);
    EXPECT_EQ(shownTags(screen), (QStringList{"HK 01", "JP 02"}));
    // The expanded set is static and not part of the page, which is why the reopened page below
    // still shows p1 open.
    EXPECT_TRUE(ServerSelectScreen::expandGroup().contains("p1"));
    grabBoth(QStringLiteral("server_select_single"));
    // An automatic group goes by its name, never by the core's word for it.
    QStringList painted;
    for (const test::PaintedText& run : test::paintedRowTexts(screen->list()))
        painted << run.text;
    EXPECT_FALSE(painted.contains(QStringLiteral("urltest"))) << painted.join(" | ").toStdString();
    const auto& rows = screen->model().rows();
    // Whether an automatic group is listed depends on the recent servers, so its name is looked
    // for only if the model has such a row.
    const bool automaticShown = std::any_of(rows.cbegin(), rows.cend(), [](const ServerSelectRow& row) {
        return row.kind == ServerSelectRowKind::server && row.server->type() == "urltest";
    });
    if (automaticShown) {
        EXPECT_TRUE(painted.contains(QStringLiteral("Auto Select"))) << painted.join(" | ").toStdString();
    }

    // A local server warns first, then is chosen.
    tap(screen, rowOf(screen, "JP 02"), ServerSelectHit::row);
    closeAlert("The selected server is a local address and may not work properly:127.0.0.1");
    // The choice is completed after the alert has been answered, so it is waited for and not read
    // at once.
    ASSERT_TRUE(test::waitUntil([&] { return home->currentServer()->tag() == "JP 02"; }));
    test::drainPostedEvents();
    EXPECT_EQ(navigator->routeNames().last(), "HomeScreen");
    EXPECT_EQ(home->findChild<QLabel*>("serverSelectName")->text(), "JP 02");
    ASSERT_FALSE(ServerManager::getUse().recent.isEmpty());
    EXPECT_EQ(ServerManager::getUse().recent.first()->tag(), "JP 02")
        << "the selection store holds the choice";

    // Reopened: the group is still expanded and the recent section lists the choice; leaving writes the
    // selection store.
    screen = openFromCard();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(shownTags(screen).first(), "JP 02") << "recently used";
    // The first tag is the recent entry; the rest is p1, still expanded, while p2 stays collapsed.
    EXPECT_EQ(shownTags(screen).mid(1), (QStringList{"HK 01", "JP 02"}));
    test::click(screen->findChild<QWidget*>("backButton"));
    test::drainPostedEvents();
    EXPECT_EQ(home->currentServer()->tag(), "JP 02") << "back keeps the choice";
    // The file is polled because the write may finish after the page has closed.
    ASSERT_TRUE(test::waitUntil([&] { return readFile("zelvin_subscribe_use.json").contains("JP 02"); }));
}

TEST_F(ServerSelectScreenTest, DisabledServersAreRefusedAndFavouritesToggle)
{
    ServerSelectScreen* screen = openFromCard();
    ASSERT_NE(screen, nullptr);
    screen->onTapExpandAllGroup();
    test::drainPostedEvents();
    // Both profiles are listed in stored order, and the custom group adds nothing, as shownTags()
    // skips its automatic groups.
    EXPECT_EQ(shownTags(screen), (QStringList{"HK 01", "JP 02", "hk far", "JP far", "US far"}));

    // Right-click menu disables the server; a tap then only explains.
    const int row = rowOf(screen, "US far");
    screen->list()->scrollTo(screen->model().index(row));
    test::drainPostedEvents();
    const QPoint at = screen->list()->pointOf(row, ServerSelectHit::row);
    // Built by hand with the position both in the viewport and on the screen. sendEvent() returns
    // once the event is handled, so the menu can be looked up right after it.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, screen->list()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(screen->list()->viewport(), &menuEvent);
    auto* menu = screen->findChild<QMenu*>("serverContextMenu");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    // The entry shows the key that is stored: type, address and port.
    EXPECT_EQ(menu->actions().first()->text(), "  Disable[socks;10.9.9.9;2003]");
    menu->actions().first()->trigger();
    menu->close();
    test::drainPostedEvents();
    EXPECT_TRUE(AppFlags::serverDirty);
    EXPECT_TRUE(ServerManager::getUse().disable.contains("socks;10.9.9.9;2003"));
    // The row is looked up again, since disabling a server can change the list.
    tap(screen, rowOf(screen, "US far"), ServerSelectHit::row);
    closeAlert("This server has been disabled");
    EXPECT_EQ(navigator->currentPage(), screen) << "the page stays open";

    // The long press offers the opposite entry in a sheet.
    const QPoint press = screen->list()->pointOf(rowOf(screen, "US far"), ServerSelectHit::row);
    QWidget* viewport = screen->list()->viewport();
    // The button stays down until the sheet is on top; an earlier release would make this a plain
    // tap. The row is still in view, because the tap before has centred it.
    QMouseEvent down(QEvent::MouseButtonPress, press, viewport->mapToGlobal(press), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &down);
    ASSERT_TRUE(test::waitUntil([&] { return navigator->topRoute()->name == UiRoutes::showSheet; }));
    // The release goes to the same viewport, so the list does not keep a pressed button after the
    // sheet has opened.
    QMouseEvent up(QEvent::MouseButtonRelease, press, viewport->mapToGlobal(press), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &up);
    auto* entry = navigator->topRoute()->widget->findChild<QPushButton*>("serverMenuEntry");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), "Enable[socks;10.9.9.9;2003]");
    // The picture is taken once the sheet has stopped moving; otherwise it would differ from run
    // to run.
    ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
    grabBoth(QStringLiteral("server_select_server_menu"));
    entry->click();
    test::drainPostedEvents();
    EXPECT_FALSE(ServerManager::getUse().disable.contains("socks;10.9.9.9;2003"));

    // The star marks a favourite, which then gets its own section; a second tap takes it back.
    tap(screen, rowOf(screen, "hk far"), ServerSelectHit::fav);
    ASSERT_EQ(ServerManager::getUse().fav.size(), 1);
    EXPECT_EQ(ServerManager::getUse().fav.first()->tag(), "hk far");
    EXPECT_TRUE(screen->model().find([](const ServerSelectRow& r) {
        return r.kind == ServerSelectRowKind::sectionTitle && r.section == ServerSelectSection::fav;
    }) >= 0);
    // rowOf() returns the first match, now the one in the favourites section above the profiles.
    EXPECT_LT(rowOf(screen, "hk far"), groupRow(screen, "p1")) << "listed in the favourites";
    EXPECT_GT(rowOf(screen, "hk far", rowOf(screen, "hk far") + 1), groupRow(screen, "p2"))
        << "and in its profile";
    // This star is the one in the favourites section, so the tap also removes the row it lands on.
    tap(screen, rowOf(screen, "hk far"), ServerSelectHit::fav);
    EXPECT_TRUE(ServerManager::getUse().fav.isEmpty());
    // Marked once more, so that the written file has a favourite to be found in.
    tap(screen, rowOf(screen, "hk far"), ServerSelectHit::fav);

    // Leaving by back returns the earlier choice and writes the selection store.
    test::click(screen->findChild<QWidget*>("backButton"));
    test::drainPostedEvents();
    EXPECT_EQ(navigator->routeNames().last(), "HomeScreen");
    ASSERT_TRUE(test::waitUntil([&] { return readFile("zelvin_subscribe_use.json").contains("hk far"); }));
}

TEST_F(ServerSelectScreenTest, AGroupTestMeasuresThroughTheStandInCore)
{
    // Gives each tag its delay in milliseconds. It has to be set before the group test starts the
    // core.
    test::ScopedEnv delays("ZELVIN_STANDIN_TAG_DELAYS", "HK 01=77,JP 02=1600");
    // A chosen server rather than the automatic selection: no delay-history reads in between.
    home->setCurrentServer(ServerManager::getConfig().getByTag("US far"));
    test::drainPostedEvents();
    ServerSelectScreen* screen = openFromCard();
    ASSERT_NE(screen, nullptr);
    tap(screen, groupRow(screen, "p1"), ServerSelectHit::expand);
    // The group test is started from the title, so it covers HK 01 and JP 02 but not the current
    // server, US far, which is in p2.
    tap(screen, groupRow(screen, "p1"), ServerSelectHit::groupTest);
    // The screen asks for a running core first; the home screen starts one for the test alone.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto hk = ServerManager::getConfig().getByTag("HK 01");
            const auto jp = ServerManager::getConfig().getByTag("JP 02");
            return hk->latency() == "77" && jp->latency() == "1600";
        },
        30000));
    EXPECT_FALSE(coreRunning()) << "the user did not connect";
    EXPECT_FALSE(screen->historyTimerActive());
    // Both latencies can be there before the group is marked as finished, so the end of the test
    // is waited for separately.
    ASSERT_TRUE(test::waitUntil([&] { return !ServerManager::isTestLatency("p1"); }));
    // The recommendation follows at the screen's next tick.
    ASSERT_TRUE(test::waitUntil([&] {
        return !screen->recommended().isEmpty() && screen->recommended().first()->tag() == "HK 01";
    })) << "the finished test refreshes the recommendation";
    EXPECT_EQ(shownTags(screen).first(), "HK 01");
    grabBoth(QStringLiteral("server_select_tested"));
}

TEST_F(ServerSelectScreenTest, MultiSelectTicksGroupsWithASearchAndCandidateWords)
{
    auto option = std::make_shared<ServerSelectScreenMultiSelectedOption>();
    // JP 02 is in p1, so that profile starts out ticked by a single server.
    option->selected = {ServerManager::getConfig().getByTag("JP 02")};
    std::optional<std::optional<ServerSelectMultiResult>> result;
    ServerSelectScreen* screen = openMulti(option, result);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->multi());
    EXPECT_EQ(
        screen->model().find([](const ServerSelectRow& r) { return r.kind == ServerSelectRowKind::pseudo; }),
        -1);
    EXPECT_EQ(groupRow(screen, "custom"), -1);
    EXPECT_EQ(screen->findChild<QWidget*>("testAllButton"), nullptr);
    // Reads the caller's option anew at each call, so it shows the page's changes without closing
    // it.
    const auto selectedTags = [&] {
        QStringList tags;
        for (const auto& server : option->selected)
            tags << server->tag();
        return tags;
    };

    test::typeText(screen->findChild<QLineEdit*>("searchField"), "hk");
    test::drainPostedEvents();
    // Nothing of p2 is selected yet, so the toggle adds, and the search narrows what is added to
    // "hk far".
    tap(screen, groupRow(screen, "p2"), ServerSelectHit::check);
    EXPECT_EQ(selectedTags(), (QStringList{"JP 02", "hk far"})) << "the group adds its matches only";
    // JP 02 does not match "hk" and is not listed, yet it still makes p1 a ticked group, so this
    // tap removes it.
    tap(screen, groupRow(screen, "p1"), ServerSelectHit::check);
    EXPECT_EQ(selectedTags(), (QStringList{"hk far"}))
        << "a ticked group unticks all of its servers, also hidden ones";
    // Now p1 has no entry left, so the same tap adds its one match, HK 01.
    tap(screen, groupRow(screen, "p1"), ServerSelectHit::check);
    EXPECT_EQ(selectedTags(), (QStringList{"hk far", "HK 01"}));
    grabBoth(QStringLiteral("server_select_multi_search"));
    tap(screen, rowOf(screen, "HK 01"), ServerSelectHit::check);
    EXPECT_EQ(selectedTags(), (QStringList{"hk far"})) << "a server's box unticks it";
    tap(screen, rowOf(screen, "HK 01"), ServerSelectHit::row);
    EXPECT_EQ(navigator->currentPage(), screen) << "a tap on the row chooses nothing in this mode";

    test::click(screen->findChild<QWidget*>("clearSearchButton"));
    test::drainPostedEvents();
    // The candidate words are searched with the field cleared, so the row is one of the full list.
    const int word = screen->model().find([](const ServerSelectRow& r) {
        return r.kind == ServerSelectRowKind::candidateWord && r.text == "far";
    });
    tap(screen, word, ServerSelectHit::check);
    EXPECT_EQ(option->keywords, (QStringList{"far"}));
    grabBoth(QStringLiteral("server_select_multi"));

    test::click(screen->findChild<QWidget*>("doneButton"));
    // The outer level fills once the page has closed; the inner one is checked next, since done
    // must hand over a pair.
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    // The pair holds the keywords first and the servers second, both in the order in which they
    // were ticked.
    const auto pair = **result;
    EXPECT_EQ(pair.first, (QStringList{"far"}));
    ASSERT_EQ(pair.second.size(), 1);
    EXPECT_EQ(pair.second.first()->tag(), "hk far");

    // Back pops nothing, but the caller's lists hold the ticks made.
    auto second = std::make_shared<ServerSelectScreenMultiSelectedOption>();
    std::optional<std::optional<ServerSelectMultiResult>> none;
    screen = openMulti(second, none);
    ASSERT_NE(screen, nullptr);
    // The row number from the first page still fits: the words stand above the profiles, and
    // neither their list nor their order has changed since.
    tap(screen, word, ServerSelectHit::check);
    test::click(screen->findChild<QWidget*>("backButton"));
    ASSERT_TRUE(test::waitUntil([&] { return none.has_value(); }));
    // The page is closed, but there is no pair: the outer level is filled and the inner one is
    // empty.
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(second->keywords, (QStringList{"far"}));
}

TEST_F(ServerSelectScreenTest, RenamingAKeywordCarriesIntoTheCustomGroups)
{
    ServerSelectScreen* screen = openFromCard();
    ASSERT_NE(screen, nullptr);
    test::click(screen->findChild<QWidget*>("keywordsButton"));
    test::drainPostedEvents();
    auto* words = qobject_cast<ServerSelectKeywordsScreen*>(navigator->currentPage());
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(ServerManager::getUse().server_select_search_select, (QStringList{"HK", "far"}));
    grabBoth(QStringLiteral("server_select_keywords"));

    // A long press opens the rename dialog.
    QWidget* viewport = words->list()->viewport();
    const QPoint at = words->list()->namePoint(0);
    // Held down until the dialog is open; a short press on the name would search for the word
    // instead, as the end of this test shows.
    QMouseEvent down(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(viewport, &down);
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showTextInputDialog) != nullptr; }));
    QMouseEvent up(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(viewport, &up);
    QDialog* dialog = topDialog(UiRoutes::showTextInputDialog);
    auto* field = dialog->findChild<QLineEdit*>("textField");
    EXPECT_EQ(field->text(), "HK");
    // Selects the old word so that the typed one replaces it; without this the text would be added
    // to "HK".
    field->selectAll();
    test::typeText(field, "JP");
    dialog->findChild<QPushButton*>("okButton")->click();
    test::drainPostedEvents();
    EXPECT_EQ(ServerManager::getUse().server_select_search_select, (QStringList{"JP", "far"}));
    // Both places of the word in the group change, and the expression between them stays.
    EXPECT_EQ(ServerManager::getCustomGroup()->urltests.first().regexs, (QStringList{"JP", "x", "JP"}));
    EXPECT_TRUE(AppFlags::serverDirty) << "the custom profile is enabled";
    EXPECT_TRUE(readFile("zelvin_subscribe_use.json").contains("\"JP\""));

    // Add refuses a duplicate silently; delete carries into the groups too.
    test::click(words->findChild<QWidget*>("addButton"));
    test::drainPostedEvents();
    dialog = topDialog(UiRoutes::showTextInputDialog);
    ASSERT_NE(dialog, nullptr);
    test::typeText(dialog->findChild<QLineEdit*>("textField"), "far");
    dialog->findChild<QPushButton*>("okButton")->click();
    test::drainPostedEvents();
    EXPECT_EQ(ServerManager::getUse().server_select_search_select, (QStringList{"JP", "far"}));
    // Row 0 is the renamed word, "JP", so removing it leaves "far" as the new row 0.
    test::click(viewport, words->list()->removePoint(0));
    test::drainPostedEvents();
    EXPECT_EQ(ServerManager::getUse().server_select_search_select, (QStringList{"far"}));
    // Deleting takes the word out of both places and keeps the expression that was never a
    // candidate word.
    EXPECT_EQ(ServerManager::getCustomGroup()->urltests.first().regexs, (QStringList{"x"}));

    // Tapping a word searches for it as written.
    test::click(viewport, words->list()->namePoint(0));
    test::drainPostedEvents();
    EXPECT_EQ(navigator->currentPage(), screen);
    EXPECT_EQ(screen->searchText(), "far");
    EXPECT_EQ(screen->findChild<QLineEdit*>("searchField")->text(), "far");
    EXPECT_EQ(shownTags(screen), (QStringList{"hk far", "JP far", "US far"}));
}

}  // namespace

namespace {

TEST_F(ServerSelectScreenTest, TheDisplaySettingsWriteTheSwitchesAndReorderTheList)
{
    // The second server of p1 is measured and the first has failed, so sorting and hiding each
    // have something to change.
    ServerManager::getConfig().getByTag("JP 02")->setLatency("40");
    ServerManager::getConfig().getByTag("HK 01")->setLatency("timeout");
    ServerSelectScreen* screen = openFromCard();
    ASSERT_NE(screen, nullptr);
    tap(screen, groupRow(screen, "p1"), ServerSelectHit::expand);
    const int p1 = groupRow(screen, "p1");
    // With both switches off the stored order holds, and the failed server is listed first.
    EXPECT_EQ(screen->model().row(p1 + 1).server->tag(), "HK 01");

    test::click(screen->findChild<QWidget*>("settingButton"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return navigator->routeNames().last() == "GroupScreen:ServerSelectScreen.setting"; }));
    test::drainPostedEvents();
    QWidget* page = navigator->currentPage();
    QStringList labels;
    GroupItemSwitch* sorting = nullptr;
    GroupItemSwitch* hiding = nullptr;
    // The switches are told apart by their labels, and the collected labels then check that the
    // page has these five in this order.
    for (auto* row : page->findChildren<GroupItemSwitch*>()) {
        const QString label = row->findChild<GroupItemLabel*>("label")->fullText();
        labels << label;
        if (label == "Servers Sorting")
            sorting = row;
        if (label == "Hide Invalid Servers")
            hiding = row;
    }
    EXPECT_EQ(labels, (QStringList{"Hide [Recommend]", "Hide [Recently Used]", "Hide [My Favs]",
                                   "Hide Invalid Servers", "Servers Sorting"}));
    ASSERT_NE(sorting, nullptr);
    grabBoth(QStringLiteral("server_select_settings"));
    test::click(sorting->findChild<QWidget*>("switch"));
    test::click(hiding->findChild<QWidget*>("switch"));
    test::drainPostedEvents();
    EXPECT_TRUE(SettingManager::getConfig().ui_screen.sort_server_select_server);
    EXPECT_TRUE(SettingManager::getConfig().ui_screen.hide_invalid_server_select_server);
    EXPECT_FALSE(AppFlags::settingsDirty) << "a look setting does not rebuild the core";

    // The switches have already changed the settings in memory; the file is expected after the
    // page has been left, and is waited for.
    navigator->back();
    ASSERT_TRUE(test::waitUntil(
        [&] { return readFile("zelvin_setting.json").contains("\"sort_server_select_server\": true"); }));
    test::drainPostedEvents();
    EXPECT_EQ(navigator->currentPage(), screen);
    // p1 was expanded before the settings were opened and still is, so JP 02 appears once in the
    // recommendation and once in its profile.
    EXPECT_EQ(shownTags(screen), (QStringList{"JP 02", "JP 02"}))
        << "recommended, then its profile without the failed one";
}

}  // namespace

namespace {

TEST_F(ServerSelectScreenTest, ARemoteProfileUpdatesFromItsTitleAndReportsAFailure)
{
    auto remote = ServerManager::getByGroupId("p2");
    // An address makes p2 a remote profile, which gives its title the update control. The port is
    // a free one on this machine, so nothing answers there and the update fails without any
    // network.
    remote->urlOrPath = QStringLiteral("http://127.0.0.1:%1/sub").arg(test::freeLoopbackPort());
    ServerSelectScreen* screen = openFromCard();
    ASSERT_NE(screen, nullptr);
    const int title = groupRow(screen, "p2");
    // A null point means that the row does not have the part.
    EXPECT_TRUE(screen->list()->pointOf(title, ServerSelectHit::update) != QPoint())
        << "remote profiles get the update control";
    // Asks the delegate directly with a made-up rectangle; an invalid result means that a profile
    // without an address gets no such control at any position.
    EXPECT_FALSE(ServerSelectDelegate::partRect(screen->model().row(groupRow(screen, "p1")),
                                                QRect(0, 0, 400, 40), ServerSelectHit::update,
                                                ServerSelectLook{})
                     .isValid())
        << "local ones do not";
    tap(screen, title, ServerSelectHit::update);
    // The alert comes when the request has failed, so the limit is longer than for a step inside
    // the page.
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }, 30000));
    EXPECT_THAT(labelsOf(topDialog(UiRoutes::showAlertDialog)).toStdString(),
                ::testing::HasSubstr("Update failed:"));
    topDialog(UiRoutes::showAlertDialog)->accept();
    test::drainPostedEvents();
    // The reloading mark has to go after a failure too, or the profile would seem busy from then
    // on.
    EXPECT_FALSE(ServerManager::isReloading("p2"));
    EXPECT_EQ(ServerManager::getByGroupId("p2")->servers.size(), 3) << "the profile is unchanged";
}

}  // namespace

TEST_F(ServerSelectScreenTest, ALatencyResultRepaintsOnlyTheRowsOfItsServer)
{
    ServerSelectScreen* screen = openFromCard();
    ASSERT_NE(screen, nullptr);
    tap(screen, groupRow(screen, "p1"), ServerSelectHit::expand);
    // The server is chosen, so it shows twice: among the recent ones and in its profile.
    tap(screen, rowOf(screen, "HK 01"), ServerSelectHit::row);
    closeAlert("The selected server is a local address and may not work properly:127.0.0.1");
    test::drainPostedEvents();
    // Choosing a server has closed the first page, so the old pointer is replaced before it is
    // used again.
    screen = openFromCard();
    ASSERT_NE(screen, nullptr);
    const int recent = rowOf(screen, "HK 01");
    // The search for the second row starts below the first, which would otherwise be found again.
    const int inGroup = rowOf(screen, "HK 01", recent + 1);
    ASSERT_GE(recent, 0);
    ASSERT_GT(inGroup, recent);

    QStringList heard;
    ServerSelectModel& model = screen->model();
    // Each signal is written down as "first..last", so a repaint of one row reads like "5..5" and
    // a wider range would not match. With the page as context object the connection ends when the
    // page does.
    QObject::connect(&model, &QAbstractItemModel::dataChanged, screen,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         heard << QStringLiteral("%1..%2").arg(from.row()).arg(to.row());
                     });
    // Resets and insertions are recorded as well, so a rebuilt list cannot pass for a repaint of
    // single rows.
    QObject::connect(&model, &QAbstractItemModel::modelReset, screen,
                     [&] { heard << QStringLiteral("reset"); });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, screen,
                     [&] { heard << QStringLiteral("rows"); });

    ServerManager::getConfig().getByTag("HK 01")->setLatency("321");
    // Fired by hand, in place of a real measurement: the store is changed first, then the
    // listeners are told which server it was.
    ServerManager::onEventTestLatency().fire("p1", "HK 01", false, false);
    ASSERT_TRUE(test::waitUntil([&] { return !heard.isEmpty(); }, 3000)) << "the repaint tick";
    test::drainPostedEvents();
    // One range for each of the server's two rows and one for the title of p1 between them.
    QStringList expected{QStringLiteral("%1..%1").arg(recent),
                         QStringLiteral("%1..%1").arg(groupRow(screen, "p1")),
                         QStringLiteral("%1..%1").arg(inGroup)};
    // The order of the signals does not matter. Both lists are sorted as text, where "10..10"
    // comes before "2..2", so they must be sorted the same way.
    std::sort(heard.begin(), heard.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(heard, expected) << "the server's two rows and its profile's title, nothing else";

    // The same for the servers a pass over the core's history changed, however many passes came
    // within one tick; the recommendation is looked at once, at the tick.
    heard.clear();
    const ProxyConfigPtr hk = ServerManager::getConfig().getByTag("HK 01");
    // Servers are shared pointers and compare by address, so new latencies on the same servers do
    // not make the two lists differ.
    const QList<ProxyConfigPtr> before = screen->recommended();
    // No events are processed between the three passes, so the tick cannot fire among them, and
    // the recommendation must still be the old one right after the loop.
    for (const char* latency : {"300", "200", "100"}) {
        hk->setLatency(latency);
        ServerManager::onLatencyHistoryUpdated().fire({hk});
    }
    EXPECT_EQ(screen->recommended(), before) << "not before the tick";
    ASSERT_TRUE(test::waitUntil([&] { return !heard.isEmpty(); }, 3000)) << "the repaint tick";
    test::drainPostedEvents();
    EXPECT_FALSE(heard.contains(QStringLiteral("reset")));
    // If the recommendation has changed, rows were added or moved and the row numbers noted above
    // no longer fit. Then its first entry is checked instead of the repaints.
    if (screen->recommended() == before) {
        std::sort(heard.begin(), heard.end());
        EXPECT_EQ(heard, expected);
    } else {
        EXPECT_EQ(screen->recommended().first()->tag(), "HK 01") << "the fastest, at 100";
    }
}

TEST_F(ServerSelectScreenTest, RowsMirrorRightToLeftAndNumbersFitTheirColumn)
{
    // A profile long enough for three-digit numbers.
    auto group = std::make_shared<ServerConfigGroupItem>();
    group->groupid = "p3";
    group->remark = "long";
    // The numbers 117 to 120 get the latencies 1 to 4. Node 120 is behind three faster servers and
    // so outside a recommendation of three, which leaves its row in the profile, numbered 120, as
    // the one that rowOf() finds.
    for (int i = 1; i <= 120; ++i) {
        auto server = std::make_shared<ProxyConfig>();
        server->fromJson(Json{{"type", "socks"},
                              {"tag", QStringLiteral("Node %1").arg(i).toStdString()},
                              {"server", "10.9.9.8"},
                              {"server_port", 3000 + i}});
        server->setGroupid("p3");
        // Measured ones among them: a latency reads "1 ms" in a right-to-left row too.
        if (i > 116)
            server->setLatency(QString::number(i - 116));
        group->servers.append(server);
    }
    ServerManager::getConfig().items.append(group);
    // Set before the page is opened, so that it is laid out mirrored from the start.
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    ServerSelectScreen* screen = openFromCard();
    ASSERT_NE(screen, nullptr);
    tap(screen, groupRow(screen, "p3"), ServerSelectHit::expand);
    const int last = rowOf(screen, "Node 120");
    ASSERT_GE(last, 0);
    screen->list()->scrollTo(screen->model().index(last), QAbstractItemView::PositionAtCenter);
    test::drainPostedEvents();

    RowListView* list = screen->list();
    const int width = list->viewport()->width();
    // On this page, where nothing is ticked, the place of the check box holds the row's number.
    const QRect number = list->partRect(last, int(ServerSelectHit::check));
    const QRect star = list->partRect(last, int(ServerSelectHit::fav));
    const QRect latency = list->partRect(last, int(ServerSelectHit::latency));
    // Each column is compared with the middle of the viewport, so the test does not depend on
    // exact widths or margins.
    EXPECT_GT(number.left(), width / 2) << "the number column starts the row at the right";
    EXPECT_LT(latency.right(), width / 2) << "the latency ends it at the left";
    EXPECT_LT(star.left(), width / 2);
    // The width needed is measured with the list's own font family at 12 points, so it suits
    // whatever font the machine has.
    QFont numberFont = list->font();
    numberFont.setPointSize(12);
    EXPECT_GE(number.width(), QFontMetrics(numberFont).horizontalAdvance("120"))
        << "three digits are not cut to \"1…\"";

    // A tap lands on the part drawn under it.
    tap(screen, last, ServerSelectHit::fav);
    const auto& fav = ServerManager::getUse().fav;
    EXPECT_TRUE(std::any_of(fav.cbegin(), fav.cend(),
                            [](const ProxyConfigPtr& s) { return s->tag() == "Node 120"; }));
    grabBoth(QStringLiteral("server_select_right_to_left"));
    // The direction applies to the whole application, so it is put back for the tests that follow
    // in the same process.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST_F(ServerSelectScreenTest, TheShortTypeColumnHoldsTheAutomaticGroupsNameWholeInEveryLanguage)
{
    const QFont font = QGuiApplication::font();
    // The name is measured in the same 9 point font that the line breaking is given, as widths
    // from another size would say nothing about the cell.
    const QFontMetrics metrics(RowPainter::font(font, 9));
    for (const AppLocale locale : AppLocaleUtils::locales()) {
        // The translations are built by a coroutine; run() waits for it and returns the texts.
        const auto texts = test::run(buildTranslations(locale));
        ASSERT_NE(texts, nullptr);
        ServerSelectLook look;
        // The column's width is worked out from the texts of the language, so it has to be set for
        // each locale before typeWidth() is asked.
        look.typeWordWidth = ServerSelectDelegate::typeWordWidthFor(*texts, font);
        const QString name = texts->outboundRuleMode.urltest();
        // The column has its own width when a star stands beside it, so the name has to fit both.
        for (const bool besideFavourite : {false, true}) {
            // The cell as the row paints it, inside its inset.
            const QStringList lines =
                RowPainter::lines(name, metrics, look.typeWidth(besideFavourite) - 3, 2);
            // Joined by blanks, the lines must give the whole name again. A cut would lose letters
            // and a break inside a word would add a blank, so either would fail; simplified()
            // evens out the blanks of the name itself.
            EXPECT_EQ(lines.join(QLatin1Char(' ')), name.simplified())
                << toText(locale).toStdString() << ": " << lines.join(QStringLiteral(" / ")).toStdString();
            // A name of a few letters is not broken in two ("Auto / Select").
            if (metrics.horizontalAdvance(name) <= 80 || locale == AppLocale::en) {
                // English must fit on one line whatever its width, other languages if the name
                // takes 80 pixels or less; wider names may use both lines.
                EXPECT_EQ(lines.size(), 1) << toText(locale).toStdString() << ": "
                                           << lines.join(QStringLiteral(" / ")).toStdString();
            }
        }
    }
}
