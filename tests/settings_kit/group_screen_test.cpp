// The page builder and the option screen: cards and dividers, rebuilds that keep unchanged rows,
// provider order and failures, the done check, sub-pages, and grabs of a page with every row kind.
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "group_kit_fixture.h"
#include "ui/divider.h"
#include "ui/page_header.h"

using namespace std::chrono_literals;

namespace {

// Joins the text of each label below the dialog, with a bar after each, so a test can search for a
// message without knowing which label holds it. A null dialog gives an empty string, which then
// fails the comparison instead of crashing here.
QString alertTextOf(QDialog* dialog)
{
    QString all;
    if (dialog)
        for (auto* label : dialog->findChildren<QLabel*>())
            all += label->text() + QLatin1Char('|');
    return all;
}

// Stands in for a done check. The value is copied into the coroutine, so the answer is fixed at
// the moment of the call and later changes to the caller's variable do not reach it.
QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

}  // namespace

class GroupScreenTest : public GroupKitTest {};

// Builds cards straight from groups, without a page or navigator, so the counts depend on the
// creator alone.
TEST_F(GroupScreenTest, CardsHoldTheirRowsWithDividersBetween)
{
    struct Case {
        const char* what;
        GroupItem group;
        int rows;
        // One fewer than the rows that were really made, and 0 for no rows: dividers stand between
        // rows, not before the first or after the last. In the "Gap" case three options give two
        // rows, so one divider and not two.
        int dividers;
        bool title;
    };
    const Case cases[] = {
        {"three rows",
         GroupItem{.name = "Three",
                   .options = {GroupItemShapes::text("a", "1"), GroupItemShapes::text("b", "2"),
                               GroupItemShapes::text("c", "3")}},
         3, 2, true},
        {"an entry without a slot adds nothing",
         GroupItem{.name = "Gap",
                   .options = {GroupItemShapes::text("a", "1"), GroupItemOptions{},
                               GroupItemShapes::text("c", "3")}},
         2, 1, true},
        {"one row", GroupItem{.options = {GroupItemShapes::push("a", "")}}, 1, 0, false},
        {"no rows, title only", GroupItem{.name = "Empty"}, 0, 0, true},
        {"empty title is no title", GroupItem{.name = "", .options = {GroupItemShapes::text("a", "1")}}, 1, 0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto widgets = GroupItemCreator::createGroups({c.group});
        ASSERT_EQ(widgets.size(), 1);
        auto* card = qobject_cast<GroupCard*>(widgets[0]);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->rows().size(), c.rows);
        EXPECT_EQ(card->findChildren<Divider*>().size(), c.dividers);
        // The card is never shown here, so isVisible() would be false in each case. isHidden() on
        // a child widget tells whether it was hidden explicitly, which is the difference the cases
        // check.
        EXPECT_EQ(!card->title()->isHidden(), c.title);
        for (auto* r : card->rows())
            EXPECT_EQ(r->height(), GroupItemRow::kRowHeight);
        // No parent is passed to createGroups(), so the test frees the cards itself at the end of
        // each case.
        qDeleteAll(widgets);
    }
}

TEST_F(GroupScreenTest, ChangingOneRowRebuildsOnlyThatRow)
{
    // The provider captures status and extra by reference and reads them on each call. Changing
    // one inside setState() is therefore enough for the next draw to return a different list.
    QString status = QStringLiteral("Idle");
    bool extra = false;
    openPage(kit::now([&] {
        GroupItem group{
            .name = "Status",
            .options = {GroupItemShapes::text("Name", "Home"), GroupItemShapes::text("State", status),
                        GroupItemShapes::push("More", "")}};
        // Index 1 puts the new row between "Name" and "State", so the rows behind it have to move
        // while keeping their widgets.
        if (extra)
            group.options.insert(
                1, GroupItemShapes::toggle("Extra", true, GroupCallbacks::now<bool>([](bool) {})));
        return QList<GroupItem>{
            group, GroupItem{.name = "Other", .options = {GroupItemShapes::text("Port", "1080")}}};
    }));
    ASSERT_NE(page, nullptr);
    const QList<GroupItemRow*> before = rows();
    // Three rows of "Status" plus one of "Other". The indices run on across the cards, so
    // before[3] is "Port".
    ASSERT_EQ(before.size(), 4);
    // Field focus and scroll position survive redraws because the widgets do; the rows that did not
    // change see no change at all.
    test::WidgetChangeRecorder changed(before[1]);
    std::vector<std::unique_ptr<test::WidgetChangeRecorder>> untouched;
    // These are "Name", "More" and "Port". Index 1 is "State", the row whose value is about to
    // change and which has its own recorder.
    for (int i : {0, 2, 3})
        untouched.push_back(std::make_unique<test::WidgetChangeRecorder>(before[i]));
    // A repaint can reach a row whose content did not change, so paint entries are dropped before
    // comparing. The list is taken by value, which leaves the recorder's own record as it was.
    const auto withoutPaints = [](QStringList changes) {
        changes.removeIf([](const QString& change) { return change.endsWith("Paint"); });
        return changes;
    };

    page->setState([&] { status = QStringLiteral("Connected"); });
    settle();
    // The lists hold pointers, so equality means the same widget objects in the same order, not
    // merely rows that look alike.
    EXPECT_EQ(rows(), before) << "every row widget kept";
    EXPECT_EQ(inRow<GroupItemLabel>("State", "value")->fullText(), "Connected");
    EXPECT_FALSE(changed.changes().isEmpty()) << "control: the change itself was seen";
    for (const auto& recorder : untouched)
        EXPECT_EQ(withoutPaints(recorder->changes()), QStringList{});

    // The same values again write nothing at all.
    settle();
    // The settle() just before lets events left from the previous step run out, so this recorder
    // sees only what the next setState() causes. No filter is applied here: even a paint would
    // fail the check.
    test::WidgetChangeRecorder recorder(page->pageView());
    page->setState();
    settle();
    EXPECT_EQ(recorder.changes(), QStringList{}) << "a redraw with nothing new changes nothing";

    // A row that comes in between keeps the others.
    page->setState([&] { extra = true; });
    settle();
    const QList<GroupItemRow*> after = rows();
    // The order is now Name, Extra, State, More, Port. Only index 1 is new; the old rows 1, 2 and
    // 3 are expected at 2, 3 and 4 with the same addresses.
    ASSERT_EQ(after.size(), 5);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[2], before[1]);
    EXPECT_EQ(after[3], before[2]);
    EXPECT_EQ(after[4], before[3]);
    // The first card went from three rows to four, so its dividers must have grown from two to
    // three along with the inserted row.
    EXPECT_EQ(page->pageView()->cards()[0]->dividerCount(), 3);
}

// Covers the order in which the newer call finishes first and the older one answers afterwards.
TEST_F(GroupScreenTest, OnlyTheLatestProviderCallIsDrawn)
{
    ProviderGate slowGate;
    ProviderGate fastGate;
    int calls = 0;
    // kit::gated() and kit::now() return providers, so each result is called at once with the same
    // context and refresh to give the task for this one call. The counter decides which gate a
    // call waits on.
    openPage([&](PageContext ctx, GroupScreen::Refresh refresh) {
        ++calls;
        // The first call is slow, the second fast, the third answers at once.
        if (calls == 1)
            return kit::gated(&slowGate, [] { return QList<GroupItem>{GroupItem{.name = "Slow"}}; })(ctx,
                                                                                                     refresh);
        if (calls == 2)
            return kit::gated(&fastGate, [] { return QList<GroupItem>{GroupItem{.name = "Fast"}}; })(ctx,
                                                                                                     refresh);
        return kit::now([] { return QList<GroupItem>{GroupItem{.name = "Latest"}}; })(ctx, refresh);
    });
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->pageView()->cards().isEmpty()) << "nothing before the first call completes";

    // Starts the second call while the first still waits at slowGate, so two calls are pending at
    // the same time.
    page->setState();
    settle();
    fastGate.open();
    settle();
    ASSERT_EQ(page->pageView()->cards().size(), 1);
    EXPECT_EQ(page->pageView()->cards()[0]->title()->text(), "Fast");
    // Now the older call completes, after the newer answer is already on screen. If answers were
    // drawn simply as they arrive, "Slow" would replace "Fast" here.
    slowGate.open();
    settle();
    EXPECT_EQ(page->pageView()->cards()[0]->title()->text(), "Fast") << "the overtaken call is dropped";

    // A call that answers at once replaces what was drawn.
    page->setState();
    settle();
    EXPECT_EQ(page->pageView()->cards()[0]->title()->text(), "Latest");
}

// The opposite order to the previous test: the older call finishes first, while its replacement is
// still waiting.
TEST_F(GroupScreenTest, ProviderAnswerStaleWhileANewerOneIsPending)
{
    ProviderGate first;
    ProviderGate second;
    int calls = 0;
    openPage([&](PageContext ctx, GroupScreen::Refresh refresh) {
        ++calls;
        auto* gate = calls == 1 ? &first : &second;
        // The name is chosen now and copied into the lambda below. The lambda runs only after the
        // gate opens, when this local is gone and calls may have moved on.
        const QString name = calls == 1 ? "First" : "Second";
        return kit::gated(gate, [name] { return QList<GroupItem>{GroupItem{.name = name}}; })(ctx, refresh);
    });
    page->setState();
    settle();
    // The first answer is complete and valid, but a second call has been made since. The page has
    // to stay empty until that one answers, not show "First" in between.
    first.open();
    settle();
    EXPECT_TRUE(page->pageView()->cards().isEmpty()) << "an answer for a replaced call is not shown";
    second.open();
    settle();
    ASSERT_EQ(page->pageView()->cards().size(), 1);
    EXPECT_EQ(page->pageView()->cards()[0]->title()->text(), "Second");
}

// An episode runs from the first failing draw to the next successful one. The test goes through
// fine, failing, still failing, fine and failing again, and expects an alert only at the two
// changes into failure.
TEST_F(GroupScreenTest, FailingProviderAlertsOncePerEpisode)
{
    bool fail = false;
    openPage([&](PageContext ctx, GroupScreen::Refresh refresh) {
        if (fail)
            return kit::failing("no settings loaded")(ctx, refresh);
        return kit::now([] {
            return QList<GroupItem>{GroupItem{.name = "Fine", .options = {GroupItemShapes::text("a", "1")}}};
        })(ctx, refresh);
    });
    ASSERT_EQ(page->pageView()->cards().size(), 1);

    page->setState([&] { fail = true; });
    settle();
    EXPECT_EQ(topName(), "showAlertDialog");
    EXPECT_TRUE(page->pageView()->cards().isEmpty()) << "the page empties without waiting for the alert";
    // The message has to carry both the page title and the text of the provider's error, so the
    // user can tell which page failed and why.
    const QString text = alertTextOf(topDialog());
    EXPECT_TRUE(text.contains("The option page \"Options\" could not be shown: no settings loaded"))
        << text.toStdString();
    EXPECT_NE(topDialog()->findChild<QPushButton*>("copyButton"), nullptr);
    EXPECT_NE(topDialog()->findChild<QPushButton*>("faqButton"), nullptr);
    // The alert is closed before the further draws; otherwise its own route would still be counted
    // below and a repeated alert would be harder to tell from the first.
    topDialog()->findChild<QPushButton*>("okButton")->click();
    settle();

    // Still failing: further draws show no further alerts.
    for (int i = 0; i < 3; ++i) {
        page->setState();
        settle();
    }
    // Two routes are the root and the option page. An alert from any of the three failing draws
    // would have stayed on top as a third.
    EXPECT_EQ(navigator->routeCount(), 2);

    // Recovered, then failing again: a new episode, a new alert.
    page->setState([&] { fail = false; });
    // The successful draw has to finish before fail is set again, because it is what ends the
    // episode. Without it the next failure would belong to the old one and stay silent.
    settle();
    EXPECT_EQ(page->pageView()->cards().size(), 1);
    page->setState([&] { fail = true; });
    settle();
    EXPECT_EQ(topName(), "showAlertDialog");
}

// Each block opens its own page, and the first two end with that page closed. The header button,
// the result and the provider count are read from the page opened last.
TEST_F(GroupScreenTest, DoneButtonClosesOnlyWhenTheCheckAgrees)
{
    {
        SCOPED_TRACE("no check: no done button, the title stays centred");
        openPage(kit::now([] { return QList<GroupItem>{}; }));
        EXPECT_EQ(page->findChild<QToolButton*>("doneButton"), nullptr);
        auto* header = page->findChild<PageHeader*>();
        auto* title = header->findChild<QWidget*>("pageTitle");
        EXPECT_EQ(title->geometry().center().x(), header->rect().center().x());
        test::click(static_cast<QToolButton*>(header->backButton()));
        settle();
        EXPECT_TRUE(pageClosed());
        EXPECT_FALSE(pageResult().has_value()) << "back closes without result";
    }
    {
        SCOPED_TRACE("check says no: stays and redraws");
        bool agree = false;
        int checks = 0;
        // agree is read when the button is tapped, not when the page opens, so the same page can
        // first refuse and later accept. checks proves that one tap asks once.
        openPage(kit::now([] { return QList<GroupItem>{}; }), [&](PageContext) {
            ++checks;
            return answer(agree);
        });
        // The number of draws so far is taken as a base, since only the difference matters: a
        // refusal must add exactly one call.
        const int calls = page->providerCalls();
        auto* done = page->findChild<QToolButton*>("doneButton");
        ASSERT_NE(done, nullptr);
        test::click(done);
        settle();
        EXPECT_EQ(checks, 1);
        EXPECT_FALSE(pageClosed());
        EXPECT_EQ(page->providerCalls(), calls + 1);

        // The same page and button are used again, which shows that a refusal leaves the button
        // working. On agreement the page closes with true as its result, unlike back, which gives
        // none.
        agree = true;
        test::click(done);
        settle();
        EXPECT_TRUE(pageClosed());
        ASSERT_TRUE(pageResult().has_value());
        EXPECT_EQ(pageResult()->toBool(), true);
    }
    {
        SCOPED_TRACE("check fails: nothing closes");
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // exception is therefore kept in the task and comes out where the page awaits it, not from
        // the call itself.
        openPage(kit::now([] { return QList<GroupItem>{}; }), [](PageContext) -> QCoro::Task<bool> {
            throw std::runtime_error("check failed");
            co_return true;
        });
        const int calls = page->providerCalls();
        test::click(page->findChild<QToolButton*>("doneButton"));
        settle();
        EXPECT_FALSE(pageClosed());
        // An unchanged count separates a failed check from one that answers no: both keep the page
        // open, but only the refusal redraws it.
        EXPECT_EQ(page->providerCalls(), calls);
    }
}

namespace {
// A sub-page that stores a value when it closes, the way the pages of one settings area nest.
QCoro::Task<void> openSubPage(PageContext context, QString* stored)
{
    // The await ends only when the sub-page has closed, so the push row's callback lasts as long
    // as the sub-page is open. The provider and the edit callback both work through the raw
    // pointer, so the caller's string must outlive the sub-page.
    co_await GroupScreen::open(context, QStringLiteral("sub"), QStringLiteral("Sub"), kit::now([stored] {
                                   return QList<GroupItem>{GroupItem{
                                       .options = {GroupItemShapes::textField(
                                           "Value", *stored, [stored](QString text) { *stored = text; })}}};
                               }));
}
}  // namespace

TEST_F(GroupScreenTest, PushRowRedrawsTheParentWhenItsSubPageCloses)
{
    QString stored = QStringLiteral("old");
    openPage(kit::now([&] {
        // The context is looked up when the row is tapped, not while the provider builds the row.
        auto row = GroupItemShapes::subPage("Value", [&]() { return openSubPage(page->context(), &stored); });
        // The row shows the value as it was when the provider ran. A later change to stored
        // becomes visible only when the parent calls its provider again.
        row.pushOptions->text = stored;
        return QList<GroupItem>{GroupItem{.options = {row}}};
    }));
    auto* parent = page;
    EXPECT_EQ(inRow<GroupItemLabel>("Value", "value")->fullText(), "old");
    clickRow("Value");
    settle();
    EXPECT_EQ(topName(), "GroupScreen:sub");
    auto* sub = qobject_cast<GroupScreen*>(navigator->currentPage());
    ASSERT_NE(sub, nullptr);
    auto* field = sub->findChild<QLineEdit*>("field");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    // Selecting the old text makes the typed text replace it; otherwise "new" would be added to
    // "old".
    field->selectAll();
    test::typeText(field, "new");
    EXPECT_EQ(inRow<GroupItemLabel>("Value", "value")->fullText(), "old") << "the parent waits";
    // Closing the sub-page completes openSubPage(), which ends the row's callback. The parent then
    // redraws, and its provider reads "new" from stored; the test itself makes no setState() call.
    navigator->back();
    settle();
    EXPECT_EQ(navigator->currentPage(), parent);
    EXPECT_EQ(inRow<GroupItemLabel>("Value", "value")->fullText(), "new");
}

TEST_F(GroupScreenTest, ClosedWhileTheProviderRunsShowsNothing)
{
    ProviderGate gate;
    // The lambda throws only once the gate opens. Because the page is closed before that, the
    // error arrives when there is no page left to report it for.
    openPage(kit::gated(&gate, []() -> QList<GroupItem> { throw std::runtime_error("late failure"); }));
    navigator->back();
    settle();
    gate.open();
    settle();
    // Only the root is left. An alert for the late failure would have made it two.
    EXPECT_EQ(navigator->routeCount(), 1) << "no alert over a page that is gone";
}

TEST_F(GroupScreenTest, SamplePageWithEveryRowKind)
{
    using Duration = GroupItemTimerIntervalPickerOptions::Duration;
    bool on = true;
    // The second argument is a done check, so the header also shows its done button in the grabs.
    // The test never taps it, and its answer of false is not used.
    openPage(
        kit::now([&] {
            auto field = GroupItemShapes::textField("Profile name", "My profile", [](QString) {});
            auto secret = GroupItemShapes::textField("Password", "hunter2", [](QString) {});
            secret.textFieldOptions->obscureText = true;
            secret.textFieldOptions->tips = "Stored in the secure store";
            auto port = GroupItemShapes::numberField("Port", "", [](QString) {});
            port.textFieldOptions->hint = "1080";
            // Both pickers are built directly as shared option objects and put into their own slot
            // of an entry further down, while the other rows come from the GroupItemShapes
            // helpers.
            auto interval = std::make_shared<GroupItemTimerIntervalPickerOptions>();
            interval->name = "Update interval";
            interval->tips = "How often the subscription is fetched";
            interval->duration = Duration(12h);
            interval->flags.showHours = interval->flags.showMinutes = true;
            interval->onPicker =
                GroupCallbacks::now<bool, std::optional<Duration>>([](bool, std::optional<Duration>) {});
            auto period = std::make_shared<GroupItemDateTimePeriodPickerOptions>();
            period->name = "Period";
            // The chosen period, 1 to 15 December 2026, lies inside the allowed range from 1
            // January 2026 to 1 January 2027.
            period->startDate = QDateTime(QDate(2026, 12, 1), QTime(0, 0));
            period->endDate = QDateTime(QDate(2026, 12, 15), QTime(23, 59));
            period->minimumDate = QDateTime(QDate(2026, 1, 1), QTime(0, 0));
            period->maximumDate = QDateTime(QDate(2027, 1, 1), QTime(0, 0));
            period->onPicker = GroupCallbacks::now<QDateTime, QDateTime>([](QDateTime, QDateTime) {});
            auto notices = GroupItemShapes::push("Notices", "2 new", GroupCallbacks::now([] {}));
            notices.pushOptions->reddot = true;
            auto update =
                GroupItemShapes::push("Check for updates", "Up to date", GroupCallbacks::now([] {}));
            // This QColor constructor ignores the top byte, so the colour is opaque whatever
            // stands there; the rest is a strong green.
            update.pushOptions->textColor = QColor(0xFF08C70F);
            auto sw = GroupItemShapes::toggle("Start with the system", on,
                                              GroupCallbacks::now<bool>([&](bool v) { on = v; }));
            sw.switchOptions->tips = "Starts minimised";
            return QList<GroupItem>{
                GroupItem{
                    .name = "General",
                    .options = {GroupItemShapes::text(
                                    "Version", "1.4.2 (a very long build description that wraps and is cut)"),
                                field, secret, port, sw,
                                GroupItemShapes::toggle("Allow LAN", false,
                                                        GroupCallbacks::now<bool>([](bool) {}))}},
                GroupItem{.name = "Subscription",
                          .options = {{.timerIntervalPickerOptions = interval},
                                      {.dateTimePeriodPickerOptions = period},
                                      GroupItemShapes::choice(
                                          "Mode", {{"rule", "Rule"}, {"global", "Global"}}, "rule",
                                          GroupCallbacks::now<QString>([](QString) {}))}},
                GroupItem{.options = {notices, update,
                                      GroupItemShapes::subPage("Advanced", GroupCallbacks::now([] {}))}},
            };
        }),
        [](PageContext) { return answer(false); }, QStringLiteral("Sample options"));
    ASSERT_NE(page, nullptr);
    navigator->resize(420, 1000);
    settle();
    for (auto* r : rows()) {
        SCOPED_TRACE(r->objectName().toStdString());
        // A label that needs more height than its row would be cut off. The long version text is
        // the hard case, since it has to be shortened instead of making the label taller.
        for (auto* label : r->findChildren<GroupItemLabel*>())
            EXPECT_LE(label->sizeHint().height(), r->height());
    }
    harness.grabBoth(QStringLiteral("group_screen_sample"));

    // Short window: the page scrolls as a whole.
    navigator->resize(420, 500);
    settle();
    // A maximum above 0 means the content is taller than the visible part, so there is something
    // to scroll at this height.
    EXPECT_TRUE(page->findChild<QScrollArea*>("groupScroll")->verticalScrollBar()->maximum() > 0);
    harness.grabBoth(QStringLiteral("group_screen_sample_scrolled"));
}
