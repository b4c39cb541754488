// The event hub against the real stores and the stand-in core: the start's order and its one
// all-finish moment, the start-or-reload road with its dialogs, and the shut-down half.
#include <QDialog>
#include <QLabel>

#include "app_fixture.h"
#include "support/screen_harness.h"
#include "ui/navigator.h"
#include "ui/ui_routes.h"

using namespace std::chrono_literals;

namespace {

// Puts two blank pages on a navigator on top of the app fixture: a bottom page, and above it the
// "caller" in whose name the start requests are made. Closing the caller therefore leaves the
// navigator with a page.
class BizTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        navigator = harness.open(new PageStub);
        page = harness.push(new PageStub, QStringLiteral("caller"));
    }
    void TearDown() override
    {
        // The reverse of the set-up: the windows go first, while the services below them are still
        // there.
        harness.close();
        AppFixture::TearDown();
    }

    QDialog* dialogNamed(const QString& route) const { return harness.topDialog(route); }

    // Joins the texts of all labels below `w`, at any depth, so a test can look for a message
    // without knowing which label of a dialog shows it.
    static QString labelsOf(QWidget* w)
    {
        QStringList texts;
        for (QLabel* label : w->findChildren<QLabel*>())
            texts << label->text();
        return texts.join('\n');
    }

    test::ScreenHarness harness;
    Navigator* navigator = nullptr;
    // Turns null by itself when the page is destroyed, which is how a later case sees that it
    // needs a new caller.
    QPointer<PageStub> page;
};

}  // namespace

TEST_F(BizTest, InitRunsStoreThenCoreThenFinishThenNotices)
{
    bool storeLoadedAtFinish = false;
    bool serviceWrittenAtFinish = false;
    // Starts as true, unlike the two flags above, because the test expects false: each flag begins
    // at the wrong value, so a finish event that never fires fails all three checks.
    bool noticesStartedAtFinish = true;
    QList<VpnServiceState> states;
    VPNService::onEventStateChanged().add([&](VpnServiceState s, const VpnServiceStateMap&) { states << s; });
    Biz::onEventInitFinish().add([&] {
        storeLoadedAtFinish = ServerManager::getConfig().items.size() > 1;
        serviceWrittenAtFinish = QFile::exists(PathUtils::serviceConfigFilePath());
        noticesStartedAtFinish = NoticeManager::started();
    });
    test::run(Biz::init());
    EXPECT_TRUE(storeLoadedAtFinish) << "the profile store is loaded first";
    EXPECT_TRUE(serviceWrittenAtFinish) << "then the core service is initialised";
    EXPECT_FALSE(noticesStartedAtFinish) << "the notices start after the finish event";
    EXPECT_TRUE(NoticeManager::started());
    EXPECT_TRUE(Biz::initDone());
    EXPECT_EQ(states, (QList<VpnServiceState>{VpnServiceState::disconnecting, VpnServiceState::disconnected}))
        << "the core service's init ends a leftover core through the state fan-out";
}

TEST_F(BizTest, AllFinishRunsOnceAfterBothHalvesInEitherOrder)
{
    enum class Order { homeFirst, initFirst };
    struct Case {
        const char* name;
        Order order;
        QStringList lines;
    };
    const Case cases[] = {
        {"home first", Order::homeFirst, {"initHomeFinish", "initFinish", "initAllFinish"}},
        {"init first", Order::initFirst, {"initFinish", "initHomeFinish", "initAllFinish"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both orders run in one test body, so the hub and the store go back to their first state
        // for each; otherwise the second order would meet a start that has already finished.
        Biz::resetForTest();
        ServerManager::resetForTest();
        // The first case leaves an "initAllFinish" line in the log. A kept file would satisfy
        // `logLinesOnce` at once and raise the count checked at the end.
        QFile::remove(file(QStringLiteral("app.log")));
        // The start's steps are debug lines, which a release build's log leaves out.
        Log::resetForTest(false);
        ASSERT_FALSE(Log::init().has_value());

        int allFinish = 0;
        bool homeListenerRan = false;
        Biz::onEventInitHomeFinish().add([&] { homeListenerRan = true; });
        Biz::onEventInitAllFinish().add([&] { ++allFinish; });
        if (c.order == Order::homeFirst) {
            Biz::initHomeFinish();
            // One half alone must not fire the event, whichever half it is; the other branch makes
            // the same check after `init`.
            EXPECT_EQ(allFinish, 0);
            test::run(Biz::init());
        } else {
            test::run(Biz::init());
            EXPECT_EQ(allFinish, 0);
            Biz::initHomeFinish();
        }
        EXPECT_TRUE(homeListenerRan);
        EXPECT_EQ(allFinish, 1);
        Biz::initHomeFinish();
        Biz::initAllFinish();
        EXPECT_EQ(allFinish, 1) << "a home screen reporting again does not run the start-up work twice";

        QStringList lines = logLinesOnce(QStringLiteral("initAllFinish"));
        // Other parts write to the same log, so only lines beginning with "init" are kept. The
        // first three show the order; the repeated calls above may add more, which is why the
        // all-finish line is counted separately.
        lines.removeIf([](const QString& l) { return !l.startsWith(QStringLiteral("init")); });
        EXPECT_EQ(lines.mid(0, 3), c.lines);
        EXPECT_EQ(lines.count(QStringLiteral("initAllFinish")), 1);
        test::run(VPNService::stop());
    }
}

TEST_F(BizTest, StartOrRestartAnswersAndExplainsEachOutcome)
{
    // What stands behind the request. `failingCore` uses the same provider as `realStart` but
    // makes the core report an error; `pageGoesAway` closes the caller once the provider has been
    // called, `pageAlreadyGone` before the request is made.
    enum class Provider { none, realStart, failingCore, pageGoesAway, pageAlreadyGone };
    struct Case {
        const char* name;
        Provider provider;
        // The answer and the core's state are separate expectations: when the page closes midway
        // the core still comes up, yet the caller is answered false.
        bool answer;
        bool connected;
        QString alert;  // a text the start-error dialog shows; empty: no dialog
    };
    const Case cases[] = {
        {"no provider", Provider::none, false, false, "startOrRestartIfDirtyVPN failed: no provider"},
        {"the core starts", Provider::realStart, true, true, {}},
        {"the core reports an error", Provider::failingCore, false, false, "bind: address already in use"},
        {"the page closes meanwhile", Provider::pageGoesAway, false, true, {}},
        {"the page is gone already", Provider::pageAlreadyGone, false, false, {}},
    };
    // The whole start behind it, as any screen's request has in a run.
    test::run(Biz::init());
    // Both halves of the start must be done, since a request made earlier waits for the all-finish
    // moment and no case would get its answer.
    Biz::initHomeFinish();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases leave the core running. Stopping it here makes `connected` tell what this
        // case did.
        test::run(VPNService::stop());
        if (!page) {
            page = new PageStub;
            navigator->push(page, QStringLiteral("caller"));
            test::drainPostedEvents();
        }
        // Held by a pointer because one case alone wants the variable; it goes at the end of the
        // pass, before the next case starts a core that has to succeed.
        std::unique_ptr<test::ScopedEnv> coreError;
        if (c.provider == Provider::failingCore)
            coreError = std::make_unique<test::ScopedEnv>(
                "ZELVIN_STANDIN_ERROR_FILE", "listen tcp 127.0.0.1:3067: bind: address already in use");
        int providerCalls = 0;
        bool loadingShownWhileWorking = false;
        Biz::detachHome();
        if (c.provider != Provider::none) {
            // The case is captured by value, the counters by reference. The lambda has no
            // `co_await`, so it is a plain function: it looks for the spinner and closes the page
            // first, and then the core's start begins and its task is handed back.
            Biz::attachHome(
                {.startOrRestart = [&, c](QString source) -> QCoro::Task<std::optional<ReturnResultError>> {
                    ++providerCalls;
                    loadingShownWhileWorking = navigator->routeNames().contains(UiRoutes::showLoadingDialog);
                    if (c.provider == Provider::pageGoesAway)
                        navigator->close(page);
                    return startCoreForTest(source);
                }});
        }
        // Taken while the page still exists, as `page` may be null after the pop below. The
        // request then carries the context of a page that has gone.
        PageContext context = page->context();
        if (c.provider == Provider::pageAlreadyGone) {
            navigator->pop();
            test::drainPostedEvents();
        }

        std::optional<bool> answer;
        // The context and the result's address are parameters, not captures: a coroutine keeps
        // copies of its parameters in its own frame, while captures stay in the lambda object.
        auto run = [](PageContext ctx, std::optional<bool>* out) -> QCoro::Task<> {
            *out = co_await Biz::startOrRestartIfDirtyVPN(ctx, QStringLiteral("test"));
        };
        // Started without waiting, so that the test can inspect and dismiss the error dialog while
        // the request is still under way.
        run(context, &answer);
        if (!c.alert.isEmpty()) {
            ASSERT_TRUE(
                test::waitUntil([&] { return dialogNamed(UiRoutes::showAlertDialog) != nullptr; }, 30000));
            QDialog* alert = dialogNamed(UiRoutes::showAlertDialog);
            EXPECT_TRUE(labelsOf(alert).contains(c.alert)) << labelsOf(alert).toStdString();
            EXPECT_FALSE(navigator->routeNames().contains(UiRoutes::showLoadingDialog))
                << "the spinner is closed before the error is explained";
            alert->reject();
        }
        ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 30000));
        EXPECT_EQ(*answer, c.answer);
        EXPECT_EQ(coreRunning(), c.connected);
        // A page that is gone beforehand keeps the hub from asking the provider at all; one that
        // closes midway has already had its single call.
        EXPECT_EQ(providerCalls,
                  c.provider == Provider::none || c.provider == Provider::pageAlreadyGone ? 0 : 1);
        if (providerCalls) {
            EXPECT_TRUE(loadingShownWhileWorking);
        }
        test::drainPostedEvents();
        const QStringList routes = navigator->routeNames();
        EXPECT_FALSE(routes.contains(UiRoutes::showLoadingDialog)) << routes.join(',').toStdString();
        EXPECT_FALSE(routes.contains(UiRoutes::showAlertDialog)) << routes.join(',').toStdString();
        // A closed page can outlive its route for a while, with the pointer still set. Clearing it
        // makes the next case push a new caller.
        if (page && !page->mounted())
            page = nullptr;
    }
}

TEST_F(BizTest, RequestsMadeWhileTheStartRunsWaitForItAndThenGoOnInOrder)
{
    QStringList calls;
    // The fixture's profile holds two servers, so 2 shows that the store was loaded when a call
    // reached the home screen.
    const auto storeLoaded = [] { return ServerManager::getConfig().getServersCount(true) == 2; };
    Biz::attachHome({.startOrRestart = [&](QString source) -> QCoro::Task<std::optional<ReturnResultError>> {
                         calls << QStringLiteral("start ") + source + (storeLoaded() ? " loaded" : " EMPTY");
                         co_return std::nullopt;
                     },
                     .connect =
                         [&](const QString& source, bool) {
                             calls << QStringLiteral("connect ") + source +
                                          (storeLoaded() ? " loaded" : " EMPTY");
                         },
                     .disconnect = [&](const QString& source, bool) { calls << "disconnect " + source; }});
    Biz::onEventInitAllFinish().add([&] { calls << QStringLiteral("all finish"); });

    // The task is kept instead of run to its end, so the three requests below arrive while the
    // start is still unfinished.
    auto init = Biz::init();
    // A tray click and another screen's start request in the first moments of the run.
    Biz::homeConnect(QStringLiteral("menu"), false);
    // The outer optional tells whether an answer has come, the inner one holds the error; an
    // answer with an empty inner value is a success.
    std::optional<std::optional<ReturnResultError>> answer;
    auto request = [](std::optional<std::optional<ReturnResultError>>* out) -> QCoro::Task<> {
        *out = co_await Biz::_startOrRestartIfDirtyVPN(QStringLiteral("early"));
    };
    request(&answer);
    Biz::homeDisconnect(QStringLiteral("menu"), false);
    test::run(std::move(init));
    test::drainPostedEvents();
    EXPECT_TRUE(calls.isEmpty()) << "the home screen's first layout is still to come: "
                                 << calls.join(',').toStdString();
    EXPECT_FALSE(answer.has_value());

    // The missing half. The finish listener runs first, then the waiting requests go on in the
    // order they were made, across all three kinds.
    Biz::initHomeFinish();
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->has_value()) << "the provider's own answer";
    EXPECT_EQ(calls,
              (QStringList{"all finish", "connect menu loaded", "start early loaded", "disconnect menu"}));

    // Once the start has finished, requests are answered at once.
    calls.clear();
    Biz::homeConnect(QStringLiteral("link"), false);
    // Checked with no wait in between: after the start, `homeConnect` reaches the provider within
    // the call itself.
    EXPECT_EQ(calls, QStringList{"connect link loaded"});
    test::run(VPNService::stop());
}

TEST_F(BizTest, RequestsStillWaitingWhenTheProgramLeavesAreDropped)
{
    int connects = 0;
    Biz::attachHome({.startOrRestart = [](QString) -> QCoro::Task<std::optional<ReturnResultError>> {
                         co_return std::nullopt;
                     },
                     .connect = [&](const QString&, bool) { ++connects; }});
    test::run(Biz::init());
    // `initHomeFinish` has not been called, so this connect and the start request below are both
    // held back.
    Biz::homeConnect(QStringLiteral("menu"), false);
    std::optional<std::optional<ReturnResultError>> answer;
    auto request = [](std::optional<std::optional<ReturnResultError>>* out) -> QCoro::Task<> {
        *out = co_await Biz::_startOrRestartIfDirtyVPN(QStringLiteral("early"));
    };
    request(&answer);
    test::run(Biz::uninit());
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    // The waiting start request is not left hanging: it goes on and gets the answer for a missing
    // provider, although one was attached above.
    EXPECT_EQ((*answer)->message, QStringLiteral("startOrRestartIfDirtyVPN failed: no provider"));
    // This call would normally release the held requests; coming after `uninit`, it must find
    // none.
    Biz::initHomeFinish();
    test::drainPostedEvents();
    EXPECT_EQ(connects, 0) << "nothing starts the core on the way out";
}

TEST_F(BizTest, UninitCancelsTimersClearsListenersAndStopsTheCoreOnlyWhenAsked)
{
    for (const bool disconnectWhenQuit : {true, false}) {
        SCOPED_TRACE(disconnectWhenQuit ? "disconnect when quit" : "keep the core running");
        Biz::resetForTest();
        ServerManager::resetForTest();
        // Started here so that `uninit` has a running update manager to stop.
        test::run(AutoUpdateManager::init());
        test::run(Biz::init());
        SettingManager::getConfig().proxy.disconnect_when_quit = disconnectWhenQuit;
        const auto started = test::run(startCoreForTest(QStringLiteral("test")));
        ASSERT_FALSE(started.has_value()) << started->message.toStdString();
        ASSERT_TRUE(coreRunning());
        int resumed = 0;
        AppLifecycleStateNofity::onStateResumed(std::nullopt, [&] { ++resumed; });

        test::run(Biz::uninit());
        EXPECT_FALSE(AutoUpdateManager::started());
        // A pause followed by a resume is what a listener for resumed states waits for, so one
        // that survived `uninit` would show in the count.
        AppLifecycleStateNofity::statePaused(QStringLiteral("close"));
        AppLifecycleStateNofity::stateResumed(QStringLiteral("restore"));
        EXPECT_EQ(resumed, 0) << "no window-state listener is left";
        // With the setting on, the core must be gone after `uninit`; with it off, the core runs on
        // and is stopped by the next line.
        EXPECT_EQ(coreRunning(), !disconnectWhenQuit);
        test::run(VPNService::stop());
    }
}
