#include "group_kit_fixture.h"

#include <qcoro/qcorosignal.h>
#include <QApplication>
#include <QMouseEvent>

#include "support/screenshot.h"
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
    if (gate)
        co_await qCoro(gate.data(), &ProviderGate::opened);
    co_return build();
}

QCoro::Task<QList<GroupItem>> fail(QString message)
{
    throw std::runtime_error(message.toStdString());
    co_return {};
}

}  // namespace

namespace {
void sendMouse(QWidget* target, QEvent::Type type, std::optional<QPoint> at)
{
    const QPoint local = at.value_or(target->rect().center());
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent event(type, local, target->mapToGlobal(local), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}
}  // namespace

void mousePress(QWidget* target, std::optional<QPoint> at)
{
    sendMouse(target, QEvent::MouseButtonPress, at);
}

void mouseRelease(QWidget* target, std::optional<QPoint> at)
{
    sendMouse(target, QEvent::MouseButtonRelease, at);
}

void mouseClick(QWidget* target, std::optional<QPoint> at)
{
    mousePress(target, at);
    mouseRelease(target, at);
}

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
    navigator = new Navigator;
    navigator->setRouteRegistry(&routes);
    navigator->resize(420, 760);
    navigator->show();
    root = new KitRootScreen;
    navigator->push(root, QStringLiteral("root"));
    settle();
}

void GroupKitTest::TearDown()
{
    delete navigator;
    settle();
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
    for (GroupItemRow* r : rows())
        if (auto* l = r->findChild<GroupItemLabel*>(QStringLiteral("label")); l && l->fullText() == label)
            return r;
    return nullptr;
}

QDialog* GroupKitTest::topDialog() const
{
    const Route* top = navigator->topRoute();
    return top && top->kind == RouteKind::dialog ? qobject_cast<QDialog*>(top->widget.data()) : nullptr;
}

void GroupKitTest::clickRow(const QString& label) const
{
    auto* r = row(label);
    ASSERT_NE(r, nullptr) << label.toStdString();
    kit::mouseClick(r, QPoint(10, r->height() / 2));
}

void GroupKitTest::grabBothThemes(const QString& name)
{
    for (const char* theme : {"light", "dark"}) {
        Themes::instance().setTheme(theme, true);
        settle();
        EXPECT_FALSE(test::saveScreenshot(navigator->window(), name + QLatin1Char('_') + theme).isEmpty());
    }
}
