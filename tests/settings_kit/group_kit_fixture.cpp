/*
 * Supplies option-page providers that answer at once, on a signal or with an exception, and the
 * fixture that opens pages with them. openPage() starts the page's coroutine, drains the posted
 * events and then takes the current page from the navigator; the row helpers search that page.
 */
#include "group_kit_fixture.h"

#include <qcoro/qcorosignal.h>

#include "support/widget_state_reset.h"

namespace kit {

namespace {

QCoro::Task<QList<GroupItem>> answerNow(std::function<QList<GroupItem>()> build)
{
    co_return build();
}

QCoro::Task<QList<GroupItem>> answerWhenOpen(QPointer<ProviderGate> gate,
                                             std::function<QList<GroupItem>()> build)
{
    // The signal is not remembered: open() has to come after the provider was called, or the wait
    // goes on until the next emission. A gate already destroyed skips the wait.
    if (gate)
        co_await qCoro(gate.data(), &ProviderGate::opened);
    co_return build();
}

QCoro::Task<QList<GroupItem>> fail(QString message)
{
    throw std::runtime_error(message.toStdString());
    // Never reached, but it makes the function a coroutine, so the exception is kept in the task
    // and surfaces where the task is awaited, not at the call.
    co_return {};
}

}  // namespace

GroupScreen::Provider now(std::function<QList<GroupItem>()> build)
{
    return [build](PageContext, GroupScreen::Refresh) { return answerNow(build); };
}

GroupScreen::Provider gated(ProviderGate* gate, std::function<QList<GroupItem>()> build)
{
    return [gate = QPointer<ProviderGate>(gate), build](PageContext, GroupScreen::Refresh) {
        return answerWhenOpen(gate, build);
    };
}

GroupScreen::Provider failing(QString message)
{
    return [message](PageContext, GroupScreen::Refresh) { return fail(message); };
}

}  // namespace kit

void GroupKitTest::SetUp()
{
    // No profile directory here, so only the flags and the widget layers.
    AppFlags::reset();
    test::resetWidgetLayers();
    root = new KitRootScreen;
    navigator = harness.open(root, QStringLiteral("root"), {420, 760});
}

void GroupKitTest::TearDown()
{
    harness.close();
    AppFlags::reset();
}

namespace {
QCoro::Task<void> keepResult(QCoro::Task<std::optional<QVariant>> task,
                             std::shared_ptr<std::optional<QVariant>> into, bool* done)
{
    *into = co_await std::move(task);
    *done = true;
}
}  // namespace

GroupScreen* GroupKitTest::openPage(GroupScreen::Provider provider, GroupScreen::DoneCheck onDone,
                                    const QString& title)
{
    // A new slot for each opening keeps the answer of an earlier page out of this one.
    pageResult_ = std::make_shared<std::optional<QVariant>>();
    pageDone_ = false;
    keepResult(GroupScreen::open(root->context(), QStringLiteral("test"), title, std::move(provider),
                                 std::move(onDone)),
               pageResult_, &pageDone_);
    settle();
    page = qobject_cast<GroupScreen*>(navigator->currentPage());
    return page;
}

QList<GroupItemRow*> GroupKitTest::rows() const
{
    QList<GroupItemRow*> all;
    if (!page)
        return all;
    for (GroupCard* card : page->pageView()->cards())
        all.append(card->rows());
    return all;
}

GroupItemRow* GroupKitTest::row(const QString& label) const
{
    // Compares the full text, so a title cut on screen is still found; among equal labels the
    // first row wins.
    for (GroupItemRow* r : rows())
        if (auto* l = r->findChild<GroupItemLabel*>(QStringLiteral("label")); l && l->fullText() == label)
            return r;
    return nullptr;
}

void GroupKitTest::clickRow(const QString& label) const
{
    auto* r = row(label);
    ASSERT_NE(r, nullptr) << label.toStdString();
    test::click(r, QPoint(10, r->height() / 2));
}
