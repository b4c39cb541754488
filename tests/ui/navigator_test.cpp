// Push and pop with results, the route list, the registry, and the back actions.
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "ui/dialog_utils.h"
#include "ui/divider.h"
#include "ui/elided_label.h"
#include "ui/page_header.h"
#include "ui_fixture.h"

using NavigatorTest = UiTest;

TEST_F(NavigatorTest, PushCompletesWithThePoppedResult)
{
    auto* page = new ReferenceScreen("page");
    auto result = start(navigator->push(page, "page"));
    EXPECT_EQ(navigator->routeNames(), (QStringList{"root", "page"}));
    EXPECT_EQ(navigator->currentPage(), page);
    EXPECT_TRUE(page->mounted());

    EXPECT_TRUE(navigator->pop(QVariant("picked")));
    // Completion is awaited before the value is read, because the waiting caller may be resumed
    // only once events run.
    ASSERT_TRUE(test::waitUntil([&] { return result.done(); }));
    // There are two layers here: the outer value says that the push has ended, the inner one
    // whether the page gave a result. A page closed without a result ends with the inner one
    // empty.
    ASSERT_TRUE(result.value->value().has_value());
    EXPECT_EQ(result.value->value()->toString(), "picked");
    EXPECT_EQ(navigator->currentPage(), root);
}

// With only the root left, all three ways of closing must answer false and leave the list as it
// was.
TEST_F(NavigatorTest, RootPageStays)
{
    EXPECT_FALSE(navigator->pop());
    EXPECT_FALSE(navigator->back());
    EXPECT_FALSE(navigator->close(root));
    EXPECT_EQ(navigator->routeNames(), QStringList{"root"});
}

TEST_F(NavigatorTest, NamedPushUsesTheRegistryAndUnknownNamesAnswerNothing)
{
    // The root opens its child by route name, so the page is built by the registered factory and
    // not by this test.
    root->openChild();
    ASSERT_EQ(navigator->routeNames(), (QStringList{"root", "ReferenceScreen"}));
    auto* child = qobject_cast<ReferenceScreen*>(navigator->currentPage());
    ASSERT_NE(child, nullptr);
    child->findChild<QPushButton*>();  // built by its own setupUi
    EXPECT_EQ(child->findChild<ElidedLabel*>("pageTitle")->fullText(), "Root/child");

    // result() packs the value in the form this route expects. The label is awaited because the
    // root writes it only after its own wait on the push has resumed.
    navigator->pop(ReferenceRoutes::referenceScreen.result(QStringLiteral("done")));
    ASSERT_TRUE(test::waitUntil([&] { return root->findChild<QLabel*>("resultLabel")->text() == "done"; }));

    // A route answers only its own result type: a pop with another kind of value reads as none, never
    // as a converted value ("7" from an int).
    root->openChild();
    navigator->pop(QVariant(7));
    ASSERT_TRUE(test::waitUntil([&] { return root->findChild<QLabel*>("resultLabel")->text() == "none"; }));

    // An unknown name must still complete, with no result and no page added; otherwise its caller
    // would wait for good.
    auto unknown = start(navigator->push(TypedRoute<void, QString>{QStringLiteral("NoSuchScreen")}));
    ASSERT_TRUE(test::waitUntil([&] { return unknown.done(); }));
    EXPECT_FALSE(unknown.value->value().has_value());
    EXPECT_EQ(navigator->routeNames(), QStringList{"root"});
}

TEST_F(NavigatorTest, ClosingARouteClosesEverythingAboveIt)
{
    auto* middle = new ReferenceScreen("middle");
    auto middleResult = start(navigator->push(middle, "middle"));
    auto topResult = start(navigator->push(new ReferenceScreen("top"), "top"));
    // Shown from the current page's context, so the dialog lies above "top" and the stack is four
    // routes deep.
    auto alert = startVoid(DialogUtils::showAlertDialog(navigator->currentPage()->context(), "x"));
    EXPECT_EQ(navigator->routeNames(), (QStringList{"root", "middle", "top", "showAlertDialog"}));

    // close() is given a label inside the page, not the page itself, and has to find the route
    // that holds it. The 7 belongs to that route alone: "top" and the alert above it end too, but
    // "top" gets no result.
    EXPECT_TRUE(navigator->close(middle->findChild<QLabel*>("countLabel"), QVariant(7)));
    ASSERT_TRUE(test::waitUntil([&] { return middleResult.done() && topResult.done() && alert.done(); }));
    EXPECT_EQ(middleResult.value->value()->toInt(), 7);
    EXPECT_FALSE(topResult.value->value().has_value());
    EXPECT_EQ(navigator->routeNames(), QStringList{"root"});
}

TEST_F(NavigatorTest, ANoticeUnderAPageOpenedWhileItWasUpClosesAlone)
{
    // A notice comes up, and the user opens a page before answering it (the notice stays in view over
    // the page); its Ok must not take the page, and what was typed into it, away.
    auto notice = startVoid(DialogUtils::showAlertDialog(root->context(), "notice"));
    auto* page = new ReferenceScreen("page");
    auto pageResult = start(navigator->push(page, "page"));
    ASSERT_EQ(navigator->routeNames(), (QStringList{"root", "showAlertDialog", "page"}));
    auto* dialog = root->window()->findChild<QDialog*>("alertDialog");
    ASSERT_NE(dialog, nullptr);

    // The notice's route lies in the middle of the stack by now. Closing it must take out that one
    // entry, unlike closing a page, which takes along what lies above.
    test::click(dialog->findChild<QPushButton*>("okButton"));
    ASSERT_TRUE(test::waitUntil([&] { return notice.done(); }));
    EXPECT_EQ(navigator->routeNames(), (QStringList{"root", "page"}));
    EXPECT_EQ(navigator->currentPage(), page);
    // The page's caller must still be waiting; a finished result here would mean that the page was
    // closed along with the notice.
    EXPECT_FALSE(pageResult.done());

    // The page still closes as it would have, and with it goes nothing else.
    EXPECT_TRUE(navigator->back());
    ASSERT_TRUE(test::waitUntil([&] { return pageResult.done(); }));
    EXPECT_EQ(navigator->routeNames(), QStringList{"root"});
}

TEST_F(NavigatorTest, DeletingTheNavigatorReleasesEveryWaitingCaller)
{
    auto* page = new ReferenceScreen("page");
    auto result = start(navigator->push(page, "page"));
    // Closing the harness takes the navigator down while the push is still waiting. The fixture's
    // pointer is cleared next, so nothing reaches for the deleted object; `page` must not be used
    // from here on either.
    harness.close();
    navigator = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return result.done(); }));
    // A caller released this way reads the same as one whose page was closed with no result.
    EXPECT_FALSE(result.value->value().has_value());
}

namespace {
// Sends a press and a release of the mouse's back button. The target may be any child, since Qt
// passes a mouse event that a widget ignores on to its parent.
void sendMouseBack(QWidget* target)
{
    const QPointF pos(10, 10);
    // buttons() holds the state after the event: the back button is down for the press, and none
    // is down for the release below.
    QMouseEvent press(QEvent::MouseButtonPress, pos, target->mapToGlobal(pos), Qt::BackButton, Qt::BackButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, target->mapToGlobal(pos), Qt::BackButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}
}  // namespace

// Each back road asks the page first: a page that refuses stays, with every road alike; once it allows,
// the same road closes it.
TEST_F(NavigatorTest, EveryBackActionClosesTheTopPageUnlessItRefuses)
{
    struct Case {
        const char* name;
        std::function<void(Navigator*, ReferenceScreen*)> back;
    };
    // Each road starts where a user would start it: the keys at the focused page, the mouse at a
    // label inside it, and the header by its own button.
    const std::vector<Case> cases{
        {"escape", [](Navigator*, ReferenceScreen* page) { test::pressKey(page, Qt::Key_Escape); }},
        {"alt+left",
         [](Navigator*, ReferenceScreen* page) { test::pressKey(page, Qt::Key_Left, Qt::AltModifier); }},
        {"mouse back",
         [](Navigator*, ReferenceScreen* page) { sendMouseBack(page->findChild<QLabel*>("countLabel")); }},
        {"header button",
         [](Navigator*, ReferenceScreen* page) {
             test::click(page->findChild<QAbstractButton*>("backButton"));
         }},
    };
    // The keys are sent to the page with focus, so the window is made active before the first
    // case.
    navigator->activateWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* page = new ReferenceScreen("page");
        auto result = start(navigator->push(page, "page"));
        // Refusal is switched on before the first try, so that one page shows both outcomes of the
        // same road.
        page->setRefusesBack(true);
        page->setFocus();
        c.back(navigator, page);
        // A close that was merely posted would not have happened yet; draining the queue first
        // keeps the two checks below from passing too early.
        test::drainPostedEvents();
        EXPECT_FALSE(result.done()) << "the page refused";
        EXPECT_EQ(navigator->routeNames(), (QStringList{"root", "page"}));
        page->setRefusesBack(false);
        c.back(navigator, page);
        ASSERT_TRUE(test::waitUntil([&] { return result.done(); }));
        EXPECT_FALSE(result.value->value().has_value()) << "back closes without result";
        // Ending at the root also gives the next case a clean stack to start from.
        EXPECT_EQ(navigator->routeNames(), QStringList{"root"});
    }
}

TEST_F(NavigatorTest, SheetClosesOnScrimClickOrWithTheBodysResult)
{
    auto* body = new QPushButton("choose");
    auto result = start(DialogUtils::showSheet(root->context(), body));
    ASSERT_EQ(navigator->topRoute()->kind, RouteKind::sheet);
    // The body knows nothing of the sheet around it: it looks up its navigator from its own place
    // in the widget tree and names itself as the thing to close. The connection ends with the
    // body.
    QObject::connect(body, &QPushButton::clicked, body,
                     [body] { Navigator::navigatorOf(body)->close(body, 42); });
    body->click();
    ASSERT_TRUE(test::waitUntil([&] { return result.done(); }));
    EXPECT_EQ(result.value->value()->toInt(), 42);

    auto dismissed = start(DialogUtils::showSheet(root->context(), new QLabel("body")));
    // The route's widget is the overlay that covers the page, not the body that was passed in, so
    // a position in it can fall outside the panel.
    QWidget* overlay = navigator->topRoute()->widget;
    const QPointF top(5, 5);  // on the scrim, above the panel
    QMouseEvent press(QEvent::MouseButtonPress, top, overlay->mapToGlobal(top), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // The press alone must dismiss the sheet; no release is sent.
    QApplication::sendEvent(overlay, &press);
    ASSERT_TRUE(test::waitUntil([&] { return dismissed.done(); }));
    EXPECT_FALSE(dismissed.value->value().has_value());
    EXPECT_EQ(navigator->routeNames(), QStringList{"root"});
}

TEST_F(NavigatorTest, SheetWidgetsAreListedInAFixedHeightScrollingBox)
{
    auto shown = startVoid(
        DialogUtils::showSheetWidgets(root->context(), {new QLabel("a"), new QLabel("b"), new QLabel("c")}));
    auto* box = inTop<QWidget>("sheetWidgets");
    ASSERT_NE(box, nullptr);
    // Three short labels need far less than this, so the height is seen not to follow the content.
    EXPECT_EQ(box->height(), 400);
    // Three widgets have two gaps between them, hence two dividers and none at either end.
    EXPECT_EQ(box->findChildren<Divider*>().size(), 2) << "dividers only between neighbours";
    navigator->back();
    ASSERT_TRUE(test::waitUntil([&] { return shown.done(); }));
}

TEST_F(NavigatorTest, RootPageHasNoBackButtonButKeepsItsTitleCentred)
{
    auto* page = pushReference("page");
    // The centres compared below mean something only after the layout has run.
    settle();
    struct Case {
        ReferenceScreen* screen;
        bool back;
    };
    for (const auto& c : {Case{root, false}, Case{page, true}}) {
        SCOPED_TRACE(c.back ? "pushed page" : "root page");
        auto* header = c.screen->findChild<QWidget*>("pageHeader");
        // isHidden() tells whether the button itself was hidden. isVisible() would not do, as it
        // is also false when a parent is not showing, which may be so for the root under a pushed
        // page.
        EXPECT_EQ(!c.screen->findChild<QAbstractButton*>("backButton")->isHidden(), c.back);
        auto* title = c.screen->findChild<ElidedLabel*>("pageTitle");
        const int titleCentre = title->mapTo(header, title->rect().center()).x();
        // One pixel of slack is needed because QRect::center() rounds down: a width of 40 gives
        // 19, and 41 gives 20.
        EXPECT_NEAR(titleCentre, header->rect().center().x(), 1) << "the back button's box stays";
    }
}

TEST_F(NavigatorTest, ALeadingButtonKeepsTheTitleCentredAndTheBackArrowMayHandOverAResult)
{
    auto* page = new ReferenceScreen("page");
    auto result = start(navigator->push(page, "page"));
    settle();
    auto* header = page->findChild<PageHeader*>("pageHeader");
    ASSERT_NE(header, nullptr);
    // Wider on the back side than the action: the action side takes the padding.
    auto* leading = new QWidget;
    // The back side is then the back button plus 60 pixels against an action of 40, so a title
    // centred merely in the space left over would sit too far towards the action.
    leading->setFixedSize(60, 26);
    header->setLeading(leading);
    auto* action = new QWidget;
    action->setFixedSize(40, 28);
    header->setAction(action);
    settle();
    auto* title = header->titleLabel();
    EXPECT_NEAR(title->mapTo(header, title->rect().center()).x(), header->rect().center().x(), 1);
    // The leading widget begins exactly where the back button ends, with no gap.
    EXPECT_EQ(leading->mapTo(header, QPoint()).x(), header->backButton()->width());

    // The function supplies the result when the back arrow is used. Without one, the same arrow
    // closes the page with no result.
    header->setBackResult([] { return std::optional<QVariant>(QStringLiteral("kept")); });
    test::click(header->backButton());
    ASSERT_TRUE(test::waitUntil([&] { return result.done(); }));
    ASSERT_TRUE(result.value->value().has_value());
    EXPECT_EQ(result.value->value()->toString(), "kept");
}

TEST_F(NavigatorTest, RegistryRefusesASecondRegistrationOfAName)
{
    int built = 0;
    // The second factory counts its calls, so the test can tell a refused registration from one
    // that answered false but replaced the first.
    EXPECT_FALSE(routes.add(ReferenceRoutes::referenceScreen, [&built](const QString&) {
        ++built;
        return new ReferenceScreen("impostor");
    }));
    // An empty name is refused as well, and neither refusal may leave an entry in the names listed
    // next.
    EXPECT_FALSE(routes.add("", [](const QVariant&) { return new ReferenceScreen("nameless"); }));
    EXPECT_EQ(routes.names(), (QStringList{ReferenceRoutes::referenceListScreen.name,
                                           ReferenceRoutes::referenceScreen.name}));
    root->openChild();
    EXPECT_EQ(built, 0) << "the first registration stays";
    EXPECT_EQ(navigator->currentPage()->findChild<ElidedLabel*>("pageTitle")->fullText(), "Root/child");

    // A navigator without a registry knows no names.
    Navigator bare;
    auto unknown = start(bare.push(ReferenceRoutes::referenceScreen, QStringLiteral("lost")));
    ASSERT_TRUE(test::waitUntil([&] { return unknown.done(); }));
    EXPECT_FALSE(unknown.value->value().has_value());
}

namespace {
// Awaits a route opened over `page`, keeps its answer, then closes the page with it: what a picker page
// does when its confirmation dialog or menu sheet ends. The page's route is closed while the finished
// route's task is still handing its answer over.
QCoro::Task<void> answerThenClosePage(Navigator* navigator, QPointer<ReferenceScreen> page,
                                      QCoro::Task<std::optional<QVariant>> route,
                                      std::shared_ptr<std::optional<std::optional<QVariant>>> seen)
{
    // The task is taken by value and moved into the await, so it belongs to this coroutine and
    // outlives the statement that started it.
    auto answer = co_await std::move(route);
    // Filling the outer optional records that the wait ended at all; the inner one may still be
    // empty when the route gave no answer.
    seen->emplace(answer);
    // The page may have been deleted during the wait, in which case there is nothing left to
    // close.
    if (page)
        navigator->close(page, answer.value_or(QVariant(QStringLiteral("dismissed"))));
}
}  // namespace

TEST_F(NavigatorTest, APageClosedByTheCoroutineAwaitingItsDialogGetsThatDialogsAnswer)
{
    struct Case {
        const char* name;
        RouteKind kind;
        // Ends the route on top (a dialog or a sheet) the way a user would.
        std::function<void(Navigator*, QWidget*)> end;
        // What the awaiting coroutine should see. Where it is empty, the page is expected to close
        // with "dismissed" instead.
        std::optional<QVariant> answer;
    };
    const std::vector<Case> cases{
        {"dialog confirmed", RouteKind::dialog, [](Navigator* n, QWidget* w) { n->close(w, QVariant(5)); },
         QVariant(5)},
        {"dialog rejected", RouteKind::dialog,
         [](Navigator*, QWidget* w) { qobject_cast<QDialog*>(w)->reject(); }, std::nullopt},
        {"sheet item picked", RouteKind::sheet,
         [](Navigator* n, QWidget* w) { n->close(w, QVariant(QStringLiteral("item"))); },
         QVariant(QStringLiteral("item"))},
        {"sheet dismissed by back", RouteKind::sheet, [](Navigator* n, QWidget*) { n->back(); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* page = new ReferenceScreen("picker");
        QPointer<ReferenceScreen> watchedPage = page;
        auto pageResult = start(navigator->push(page, "picker"));
        QWidget* routeWidget = nullptr;
        // Starts as an empty task and is filled by either branch, so that what follows is the same
        // for dialogs and sheets.
        QCoro::Task<std::optional<QVariant>> route;
        if (c.kind == RouteKind::dialog) {
            auto* dialog = new QDialog;
            routeWidget = dialog;
            route = navigator->pushDialog(dialog, "confirm", page);
        } else {
            auto* body = new QLabel("menu");
            routeWidget = body;
            route = navigator->pushSheet(body, "menu", page);
        }
        auto seen = std::make_shared<std::optional<std::optional<QVariant>>>();
        // The returned task is dropped on purpose. The coroutine has already run up to its await
        // when this call returns, so it is waiting on the route before c.end closes it.
        answerThenClosePage(navigator, page, std::move(route), seen);
        ASSERT_EQ(navigator->routeNames(),
                  (QStringList{"root", "picker", c.kind == RouteKind::dialog ? "confirm" : "menu"}));

        QPointer<QWidget> watchedRoute = routeWidget;
        c.end(navigator, routeWidget);
        // Waiting for the page's result covers both steps, as the page is closed only after the
        // coroutine has its route's answer.
        ASSERT_TRUE(test::waitUntil([&] { return pageResult.done(); }));
        ASSERT_TRUE(seen->has_value());
        EXPECT_EQ(**seen, c.answer);
        // With the dialog confirmed by 5, the page also ends with 5; with it rejected, the
        // coroutine saw no answer and the page ends with "dismissed".
        const std::optional<QVariant> expectedPageResult =
            c.answer ? c.answer : std::optional(QVariant(QStringLiteral("dismissed")));
        EXPECT_EQ(*pageResult.value, expectedPageResult);
        EXPECT_EQ(navigator->routeNames(), QStringList{"root"});
        EXPECT_EQ(navigator->currentPage(), root);
        settle();
        // Widgets released with deleteLater() go only when their DeferredDelete events are
        // delivered. Asking for those events by type delivers them now, so the null checks below
        // do not depend on a return to the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watchedPage.isNull() && watchedRoute.isNull()) << "both routes' widgets are gone";
    }
}
