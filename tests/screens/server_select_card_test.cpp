/*
 * Checks the home screen's server card from three sides: the function that turns a server and the
 * automatic selection's current member into texts and a retest target, the live card with its
 * labels and tap callback, and the latency label that measures again on a click. The live tests
 * work on the fixture's `home` and on the global stores, where HK 01 belongs to group p1. They
 * change a store or the current server, let the home screen refresh and drain the posted events,
 * and then read the labels.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>

#include "home_fixture.h"
#include "i18n/translations.h"
#include "screens/home/server_select_card.h"
#include "stores/latency_controller_hook.h"
#include "ui/latency_label.h"

namespace {

// The type follows from the group id alone, so the direct and block cases below are of type socks;
// describe() has to know them by something other than their type.
ProxyConfigPtr cardServer(const QString& groupId, const QString& tag, const QString& latency = {})
{
    auto server = std::make_shared<ProxyConfig>();
    server->setGroupid(groupId);
    server->setType(groupId == "urltest" ? "urltest" : "socks");
    server->setTag(tag);
    server->setLatency(latency);
    return server;
}

CurrentServerForUrltest cardNow(const QString& now)
{
    CurrentServerForUrltest state;
    state.now = now;
    return state;
}

}  // namespace

using ServerSelectCardTest = HomeFixture;

TEST_F(ServerSelectCardTest, NamesLatencyAndRetestTarget)
{
    // `now` is the current member of the automatic selection and `origin` the path of a developer
    // profile. The fields from `shownName` on are expected results, and an empty `targetTag` means
    // there is nothing to measure again.
    struct Case {
        const char* name;
        ProxyConfigPtr server;
        QString now;
        QString origin;
        QString shownName;
        QString latency;
        QString targetTag;
        QString targetGroup;
    };
    // The retest target is the member, not the group: "fast" at 95 with HK 01 shows 95 but
    // measures HK 01 in p1. The tag urltest_out stays out of the name, while another tag is put in
    // brackets.
    const Case cases[] = {
        {"automatic selection before the first answer", cardServer("urltest", "urltest_out", "80"), "", "",
         "Auto Select", "", "", ""},
        {"automatic selection with its server", cardServer("urltest", "urltest_out", "80"), "HK 01", "",
         "Auto Select[HK 01]", "80", "HK 01", "p1"},
        {"a custom group", cardServer("urltest", "fast", "95"), "HK 01", "", "Auto Select[fast][HK 01]", "95",
         "HK 01", "p1"},
        {"automatic selection gone direct", cardServer("urltest", "urltest_out", "5"), "direct_out", "",
         "Auto Select[Direct]", "", "", ""},
        {"automatic selection blocking", cardServer("urltest", "urltest_out", "5"), "block_out", "",
         "Auto Select[Block]", "", "", ""},
        {"a server the store does not know", cardServer("urltest", "urltest_out", "5"), "XX 9", "",
         "Auto Select[XX 9]", "5", "", ""},
        {"direct", cardServer("direct", "direct_out"), "", "", "Direct", "", "direct_out", "direct"},
        {"block", cardServer("block", "block_out"), "", "", "Block", "", "block_out", "block"},
        {"a server", cardServer("p1", "JP 02", "timeout"), "", "", "JP 02", "timeout", "JP 02", "p1"},
        {"a sing-box profile of the developer options", cardServer("p1", "JP 02", "40"), "",
         "/home/me/profiles/my.json", "my.json", "", "", ""},
    };
    const auto texts = home->context().texts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = ServerSelectCard::describe(*c.server, cardNow(c.now), c.origin, *texts);
        EXPECT_EQ(shown.name, c.shownName);
        EXPECT_EQ(shown.latency, c.latency);
        EXPECT_EQ(shown.targetTag, c.targetTag);
        EXPECT_EQ(shown.targetGroupId, c.targetGroup);
        EXPECT_EQ(shown.tappable, c.origin.isEmpty());
    }
}

TEST_F(ServerSelectCardTest, TheBarShowsTheSelectionAndIgnoresTapsForADeveloperProfile)
{
    auto* card = home->findChild<ServerSelectCard*>("serverSelectCard");
    ASSERT_NE(card, nullptr);
    int taps = 0;
    // Assigning onTap replaces the card's handler, so a tap counts here instead of opening the
    // selection page.
    card->onTap = [&] { ++taps; };
    home->setCurrentServer(ServerManager::getConfig().getByTag("HK 01"));
    ServerManager::getConfig().getByTag("HK 01")->setLatency("1500");
    home->setState();
    test::drainPostedEvents();
    auto* name = card->findChild<QLabel*>("serverSelectName");
    EXPECT_EQ(name->text(), "HK 01");
    // Digits and blanks come from the text font, as wide as anywhere else; only flags need the emoji font.
    QFont textFont = name->font();
    // The copy keeps size and weight and changes the family alone, so equal widths mean the digits
    // come from the application's font.
    textFont.setFamilies({QApplication::font().family()});
    EXPECT_EQ(QFontMetrics(name->font()).horizontalAdvance("HK 01"),
              QFontMetrics(textFont).horizontalAdvance("HK 01"));
    auto* latency = card->findChild<LatencyLabel*>("serverSelectLatency");
    EXPECT_TRUE(latency->isVisible());
    EXPECT_EQ(latency->kind(), LatencyLabel::Kind::delay);
    EXPECT_EQ(card->toolTip(), "Select Server");
    grabBoth(QStringLiteral("home_server_card"));
    test::click(card, QPoint(30, 30));
    EXPECT_EQ(taps, 1);

    // The current server stays HK 01; the profile path alone turns the name into the file name and
    // hides latency and arrow.
    SettingManager::getConfig().origin_sb_profile = path() + "/my.json";
    home->setState();
    test::drainPostedEvents();
    EXPECT_EQ(card->findChild<QLabel*>("serverSelectName")->text(), "my.json");
    EXPECT_FALSE(latency->isVisible());
    EXPECT_FALSE(card->findChild<QWidget*>("serverSelectArrow")->isVisible());
    test::click(card, QPoint(30, 30));
    EXPECT_EQ(taps, 1) << "the developer profile cannot be swapped here";
}

TEST_F(ServerSelectCardTest, TheLatencyRetestAsksForACoreThenMeasures)
{
    auto* card = home->findChild<ServerSelectCard*>("serverSelectCard");
    // The measurement writes into this shared object, so the result is read from it without
    // another lookup.
    const ProxyConfigPtr server = ServerManager::getConfig().getByTag("HK 01");
    server->setLatency("900");
    home->setCurrentServer(server);
    test::drainPostedEvents();

    QStringList measured;
    LatencyControllerHook::Calls calls;
    calls.started = []() -> QCoro::Task<bool> { co_return true; };
    // A coroutine lambda reads its captures through the closure, so the installed closure and
    // `measured` must outlive a running measurement.
    calls.getDelay = [&](QString tag, int, QString) -> QCoro::Task<ReturnResult<QString>> {
        measured << tag;
        co_return ReturnResult<QString>::success("42");
    };
    LatencyControllerHook::install(calls);
    struct Case {
        const char* name;
        // An empty answer means a core is running; an error means there is none to measure with.
        std::optional<ReturnResultError> providerAnswer;
        QStringList measured;
        QString latencyAfter;
    };
    const Case cases[] = {
        {"no core to measure with", makeError("agreement"), {}, "900"},
        {"a running core", std::nullopt, {"HK 01"}, "42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        measured.clear();
        // The callback reads this round's `c`, so each round attaches its own.
        Biz::attachHome(
            {.startOrRestart = [&](QString source) -> QCoro::Task<std::optional<ReturnResultError>> {
                EXPECT_EQ(source, "ServerSelectCard");
                co_return c.providerAnswer;
            }});
        auto* latency = card->findChild<LatencyLabel*>("serverSelectLatency");
        test::click(latency);
        if (c.providerAnswer) {
            ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
            topDialog(UiRoutes::showAlertDialog)->reject();
        }
        // The second half compares whether both lists are empty. In the refused case the condition
        // holds at once, at 900 with nothing measured, so the drain below gives a late measurement
        // the chance to show.
        test::waitUntil([&] {
            return server->latency() == c.latencyAfter && !measured.isEmpty() == !c.measured.isEmpty();
        });
        test::drainPostedEvents();
        EXPECT_EQ(measured, c.measured);
        EXPECT_EQ(server->latency(), c.latencyAfter);
    }
    // The installed calls refer to locals of this test, so they are taken out before those go.
    LatencyControllerHook::install({});
}
