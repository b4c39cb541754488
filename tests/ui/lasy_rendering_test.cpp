// The deferred redraw of screens: one coalesced render, nothing while covered or paused, exactly one
// when the screen comes back, nothing once disposed.
#include <QPainter>

#include "foundation/app_lifecycle_state_nofity.h"
#include "ui/dialog_utils.h"
#include "ui_fixture.h"

using LasyRenderingTest = UiTest;

TEST_F(LasyRenderingTest, RequestsInOneTurnGiveOneRender)
{
    // The checks compare with a baseline, so renders made while the fixture put the page up don't
    // count.
    const int before = root->renderCount();
    root->tick();
    root->tick();
    root->tick();
    EXPECT_EQ(root->renderCount(), before) << "the render is queued, not run inside setState";
    settle();
    EXPECT_EQ(root->renderCount(), before + 1);
    // The one render shows 3, the sum of the three ticks: render() reads the state when it runs,
    // not as it was at the first request.
    EXPECT_EQ(root->findChild<QLabel*>("countLabel")->text(), "3");
}

TEST_F(LasyRenderingTest, PausedWindowAppliesTheChangeButRendersOnceOnResume)
{
    const int before = root->renderCount();
    AppLifecycleStateNofity::statePaused("test");
    root->tick();
    root->tick();
    settle();
    EXPECT_EQ(root->count(), 2) << "the change itself runs at once";
    EXPECT_EQ(root->renderCount(), before);
    // The pending flag carries the request across the pause; without it the resume would have
    // nothing to act on.
    EXPECT_TRUE(root->redrawPending());

    AppLifecycleStateNofity::stateResumed("test");
    settle();
    EXPECT_EQ(root->renderCount(), before + 1);
    // Two ticks during the pause end in one render showing 2, so changes add up while their
    // redraws merge.
    EXPECT_EQ(root->findChild<QLabel*>("countLabel")->text(), "2");
    EXPECT_FALSE(root->redrawPending());
}

TEST_F(LasyRenderingTest, PauseBetweenRequestAndRenderStillDefers)
{
    const int before = root->renderCount();
    // This request is made while the window still runs, so a check at request time alone would let
    // it through. The unchanged count below shows that the pause is also honoured when the queued
    // render comes due.
    root->tick();
    AppLifecycleStateNofity::statePaused("test");  // the window went to the tray before the queued render ran
    settle();
    EXPECT_EQ(root->renderCount(), before);
    AppLifecycleStateNofity::stateResumed("test");
    settle();
    EXPECT_EQ(root->renderCount(), before + 1);
}

TEST_F(LasyRenderingTest, CoveredScreenRendersOnceAfterTheScreensAboveAreGone)
{
    auto* middle = pushReference("middle");
    pushReference("top");
    settle();
    // Both baselines are taken after the pushes have settled, so only renders caused by the ticks
    // below can move them.
    const int rootBefore = root->renderCount();
    const int middleBefore = middle->renderCount();

    root->tick();
    root->tick();
    middle->tick();
    settle();
    EXPECT_EQ(root->renderCount(), rootBefore);
    EXPECT_EQ(middle->renderCount(), middleBefore);

    // This uncovers only the middle page. Its waiting redraw runs now, while the root's has to
    // outlast one more pop.
    navigator->pop();
    settle();
    EXPECT_EQ(middle->renderCount(), middleBefore + 1);
    EXPECT_EQ(root->renderCount(), rootBefore) << "still covered by the middle screen";

    navigator->pop();
    settle();
    EXPECT_EQ(root->renderCount(), rootBefore + 1);
    EXPECT_EQ(root->findChild<QLabel*>("countLabel")->text(), "2");
}

// What a screen listens to reaches it while it lives, also while covered (the redraw waits), and ends
// with its dispose without the screen removing anything itself; an early unlisten ends one alone.
TEST_F(LasyRenderingTest, ListenersEndWithTheScreen)
{
    // The event is shared by the screens, so sizes are compared with the count at the start rather
    // than with fixed numbers.
    auto& bumps = ReferenceScreen::onEventBump();
    const int alreadyListening = bumps.size();  // the root page
    auto* page = pushReference("page");
    settle();
    EXPECT_EQ(bumps.size(), alreadyListening + 1);
    bumps.fire(3);
    settle();
    EXPECT_EQ(page->count(), 3);
    EXPECT_EQ(page->findChild<QLabel*>("countLabel")->text(), "3");

    pushReference("cover");
    bumps.fire(1);
    settle();
    EXPECT_EQ(page->count(), 4) << "a covered screen still hears its listeners";
    EXPECT_EQ(bumps.size(), alreadyListening + 2);

    // The size is checked with no settle() in between: listeners must go within the close itself,
    // not with the later deletion of the widgets.
    navigator->close(page);  // and the cover above it
    EXPECT_EQ(bumps.size(), alreadyListening) << "dispose removed both screens' listeners";
    bumps.fire(5);  // a fire after the screens left reaches only the root
    settle();
    // The root was listening throughout, so its count is 3 + 1 + 5 = 9.
    EXPECT_EQ(root->count(), 9);

    // Two listeners on one event add different amounts, so the sum tells which ran: 11 for both, 1
    // for the first alone, 10 for the second alone.
    class Probe : public LasyRenderingState {
    public:
        int heard = 0;
        void drop() { unlisten(first); }
        Subscription first;

    protected:
        void setupUi() override {}
        void initState() override
        {
            first = listen(ReferenceScreen::onEventBump(), [this](int) { ++heard; });
            // The subscription is not kept, so only the screen's dispose can end this listener.
            listen(ReferenceScreen::onEventBump(), [this](int) { heard += 10; });
        }
        void render() override {}
    };
    auto* probe = new Probe;
    navigator->push(probe, "probe");
    // Relies on push() having run initState() already; `first` is not set before that.
    probe->drop();
    bumps.fire(1);
    EXPECT_EQ(probe->heard, 10);
    navigator->pop();
    EXPECT_EQ(bumps.size(), alreadyListening);
}

TEST_F(LasyRenderingTest, ScreenDisposedWhileDeferredNeverRendersAgain)
{
    auto* middle = pushReference("middle");
    pushReference("top");
    settle();
    // The raw pointer dangles once the page is deleted, while the QPointer turns null and can
    // still be asked.
    QPointer<ReferenceScreen> watched = middle;
    const int before = middle->renderCount();
    middle->tick();

    // Closing the middle page closes the page above it too.
    navigator->close(middle);
    // Dispose and deletion are separate steps: the page can still be read and ticked here, up to
    // the delivery of the deferred delete below.
    EXPECT_TRUE(middle->disposed());
    EXPECT_TRUE(middle->disposedCleanly());
    const int afterDispose = middle->renderCount();
    middle->tick();  // a late poll: no effect, no error
    settle();
    // Deferred deletes are asked for by type, because processing events outside a running event
    // loop can leave them queued. `middle` must not be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(afterDispose, before);
    EXPECT_TRUE(watched.isNull()) << "deleted after dispose";
    EXPECT_EQ(navigator->routeNames(), QStringList{"root"});
}

TEST_F(LasyRenderingTest, DialogsAndSheetsNeitherPerformNorTriggerDeferredRedraws)
{
    auto* top = pushReference("top");
    settle();
    const int rootBefore = root->renderCount();
    root->tick();  // pending on the covered root

    auto alert = startVoid(DialogUtils::showAlertDialog(top->context(), "hello"));
    settle();
    ASSERT_EQ(navigator->routeNames().last(), "showAlertDialog");
    click("okButton");
    auto sheet = start(DialogUtils::showSheet(top->context(), new QLabel("sheet")));
    settle();
    // The sheet holds just a label with no button, so it is closed through the navigator like a
    // page.
    navigator->pop();
    settle();
    EXPECT_TRUE(alert.done());
    EXPECT_TRUE(sheet.done());
    EXPECT_EQ(root->renderCount(), rootBefore);
    // The root is still under `top`, so closing dialogs must neither run its redraw nor lose it.
    EXPECT_TRUE(root->redrawPending());
}

TEST_F(LasyRenderingTest, PushRunsRouteCallbacksButScreensWithoutPendingRedrawStayIdle)
{
    const int before = root->renderCount();
    pushReference("top");
    settle();
    EXPECT_EQ(root->renderCount(), before);
    EXPECT_EQ(AppRouteObserver::instance().routeStack().size(), 2);
}

TEST_F(LasyRenderingTest, NoLiveScreenMeansNoCurrentRoute)
{
    harness.close();
    // Cleared after the close, so nothing later can reach the navigator through the fixture's
    // pointer.
    navigator = nullptr;
    settle();
    EXPECT_FALSE(AppRouteObserver::instance().currentRoute().has_value());
}

namespace {
// Counts paint events on a plain widget outside the navigator, so the hook is measured by frames
// drawn and not by a screen's render count.
class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::red);
    }
};
}  // namespace

TEST_F(LasyRenderingTest, FrameHookHoldsFramesWhilePausedAndIsInstalledOnce)
{
    initLasyFrameDrawHook();
    initLasyFrameDrawHook();
    PaintCounter widget;
    widget.resize(50, 50);
    widget.show();
    // The first paint arrives some time after show(). Without this wait it could fall into the
    // pause and blur the comparison.
    ASSERT_TRUE(test::waitUntil([&] { return widget.paints > 0; }));

    AppLifecycleStateNofity::statePaused("test");
    const int before = widget.paints;
    widget.update();
    settle();
    EXPECT_EQ(widget.paints, before);

    AppLifecycleStateNofity::stateResumed("test");
    // No new update() is made after the resume, so this paint has to come from the one held back
    // during the pause.
    EXPECT_TRUE(test::waitUntil([&] { return widget.paints > before; }));
}

TEST_F(LasyRenderingTest, DisposalIsAnnouncedByAPostedCallNotATimer)
{
    auto& observer = AppRouteObserver::instance();
    int heard = 0;
    const int listener = ListenerIds::next();
    observer.onRouteChanged(listener, [&heard] { ++heard; });
    // The observer works with ids alone, so a route can come and go here without a screen.
    const int gone = ListenerIds::next();
    observer.addRoute(gone);
    observer.popRoute(gone);
    EXPECT_EQ(heard, 0) << "not from inside the disposing call";
    // Delivers posted events only: a timer could not fire here, so a test never has to wait for one.
    QCoreApplication::sendPostedEvents();
    // Adding and removing the route are announced together, by one call.
    EXPECT_EQ(heard, 1);
    // The observer outlives the test and the callback refers to the local `heard`, so it has to be
    // taken off before returning.
    observer.removeRouteChanged(listener);
}
