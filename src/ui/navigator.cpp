#include "ui/navigator.h"

#include <algorithm>

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <coroutine>
#include <type_traits>

#include "ui/lasy_rendering_state.h"
#include "ui/route_registry.h"
#include "ui/themes.h"

namespace navigator_detail {

// The promise side of a route's task. The awaiting coroutine is resumed from the event loop, never from
// inside the pop that completed it, so the code after a `co_await push(...)` never runs in the middle of
// the navigator's own bookkeeping.
struct RouteWaiter {
    bool done = false;
    std::optional<QVariant> result;
    std::coroutine_handle<> handle;

    void complete(std::optional<QVariant> value)
    {
        if (done)
            return;
        done = true;
        result = std::move(value);
        if (handle) {
            auto h = std::exchange(handle, {});
            QMetaObject::invokeMethod(
                qApp, [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }
};

// Owns nothing: the waiting frame keeps the waiter alive through its own parameter, so the awaiter has
// nothing to release. Built by GCC 12 as a temporary inside the awaited expression, an awaiter holding
// the shared pointer released it once more than it took it, and the frame then read the freed waiter.
struct RouteAwaiter {
    RouteWaiter* waiter = nullptr;
    bool await_ready() const noexcept { return waiter->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
    std::optional<QVariant> await_resume() const { return waiter->result; }
};
static_assert(std::is_trivially_destructible_v<RouteAwaiter>);

}  // namespace navigator_detail

using navigator_detail::RouteAwaiter;
using navigator_detail::RouteWaiter;

namespace {

struct RouteWidgetEntry {
    QPointer<Navigator> navigator;
    QPointer<LasyRenderingState> owner;
};

// Dialogs are windows of their own, so a widget inside one cannot find its navigator by walking up.
QHash<QWidget*, RouteWidgetEntry>& routeWidgets()
{
    static QHash<QWidget*, RouteWidgetEntry> widgets;
    return widgets;
}

QCoro::Task<std::optional<QVariant>> awaitRoute(std::shared_ptr<RouteWaiter> waiter)
{
    // A named awaiter and a named result: nothing with a destructor lives inside the awaited expression.
    RouteAwaiter awaiter{waiter.get()};
    std::optional<QVariant> result = co_await awaiter;
    co_return result;
}

// A layer over the whole navigator that dims what lies below and swallows every pointer input meant for
// it, so the route on top is modal inside the window.
class ScrimOverlay : public QWidget {
public:
    ScrimOverlay(Navigator* navigator, const QString& name) : QWidget(navigator), navigator_(navigator)
    {
        setObjectName(name);
        setAttribute(Qt::WA_NoMousePropagation);
        setGeometry(navigator->rect());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor scrim = navigator_ ? navigator_->themes().themeData().scrim : QColor(0, 0, 0, 138);
        painter.fillRect(rect(), scrim);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }

    QPointer<Navigator> navigator_;
};

// A dialog drawn inside the window, centred over the scrim. A click beside it does nothing (dialogs
// never close on a tap outside them), Tab and Backtab go round the dialog's own controls only, and the
// focus goes back where it was when the dialog leaves.
class DialogOverlay : public ScrimOverlay {
public:
    DialogOverlay(Navigator* navigator, QDialog* dialog)
        : ScrimOverlay(navigator, QStringLiteral("dialogOverlay")),
          dialog_(dialog),
          before_(QApplication::focusWidget())
    {
        dialog->setParent(this, Qt::Widget);
        dialog->setAutoFillBackground(true);
        // Placed by the overlay: a dialog that believes it was never moved centres itself on the screen.
        dialog->setAttribute(Qt::WA_Moved);
        layoutDialog();
    }

    void focusDialog()
    {
        if (!dialog_)
            return;
        QWidget* target = dialog_->focusWidget();
        // A dialog that asks for text takes the keyboard in its first field, so typing at once lands
        // there; Return still reaches the default button through the field.
        if (!target)
            target = firstTextField();
        if (!target) {
            for (auto* button : dialog_->findChildren<QPushButton*>()) {
                if (button->isDefault() && button->isVisible()) {
                    target = button;
                    break;
                }
            }
        }
        if (!target)
            target = firstFocusable();
        (target ? target : dialog_.data())->setFocus(Qt::PopupFocusReason);
    }

    void layoutDialog()
    {
        if (!dialog_)
            return;
        constexpr int kMargin = 16;
        const QSize hint = dialog_->sizeHint().expandedTo(dialog_->minimumSize());
        const int w = std::min(hint.width(), std::max(0, width() - 2 * kMargin));
        int h = dialog_->hasHeightForWidth() ? std::max(dialog_->heightForWidth(w), hint.height())
                                             : hint.height();
        h = std::min(h, std::max(0, height() - 2 * kMargin));
        dialog_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
    }

protected:
    bool event(QEvent* event) override
    {
        // The dialog's texts changed (a new language) and with them the size it asks for.
        if (event->type() == QEvent::LayoutRequest)
            layoutDialog();
        return ScrimOverlay::event(event);
    }
    void resizeEvent(QResizeEvent*) override { layoutDialog(); }
    void hideEvent(QHideEvent*) override
    {
        if (before_ && before_->isVisible())
            before_->setFocus(Qt::OtherFocusReason);
    }

    bool focusNextPrevChild(bool next) override
    {
        if (!dialog_)
            return true;
        QList<QWidget*> chain;
        for (QWidget* w = dialog_->nextInFocusChain(); w && w != dialog_; w = w->nextInFocusChain()) {
            if (dialog_->isAncestorOf(w) && w->isVisibleTo(dialog_) && w->isEnabled() &&
                (w->focusPolicy() & Qt::TabFocus))
                chain.append(w);
        }
        if (chain.isEmpty())
            return true;
        const int at = int(chain.indexOf(QApplication::focusWidget()));
        const int n = int(chain.size());
        const int to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
        chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

private:
    QWidget* firstTextField() const
    {
        for (QWidget* w = dialog_->nextInFocusChain(); w && w != dialog_; w = w->nextInFocusChain()) {
            auto* line = qobject_cast<QLineEdit*>(w);
            auto* plain = qobject_cast<QPlainTextEdit*>(w);
            auto* rich = qobject_cast<QTextEdit*>(w);
            const bool editable = (line && !line->isReadOnly()) || (plain && !plain->isReadOnly()) ||
                                  (rich && !rich->isReadOnly());
            if (editable && dialog_->isAncestorOf(w) && w->isVisibleTo(dialog_) && w->isEnabled())
                return w;
        }
        return nullptr;
    }

    QWidget* firstFocusable() const
    {
        for (QWidget* w = dialog_->nextInFocusChain(); w && w != dialog_; w = w->nextInFocusChain()) {
            if (dialog_->isAncestorOf(w) && w->isVisibleTo(dialog_) && w->isEnabled() &&
                (w->focusPolicy() & Qt::TabFocus))
                return w;
        }
        return nullptr;
    }

    QPointer<QDialog> dialog_;
    QPointer<QWidget> before_;
};

// The scrim and the sliding panel of one bottom sheet.
class SheetOverlay : public ScrimOverlay {
public:
    SheetOverlay(Navigator* navigator, QWidget* body)
        : ScrimOverlay(navigator, QStringLiteral("sheetOverlay"))
    {
        panel_ = new QFrame(this);
        panel_->setObjectName(QStringLiteral("sheetPanel"));
        auto* layout = new QVBoxLayout(panel_);
        layout->setContentsMargins(0, 12, 0, 0);
        layout->addWidget(body);
    }

    void slideIn()
    {
        layoutPanel();
        auto* animation = new QPropertyAnimation(panel_, "pos", this);
        animation->setDuration(200);
        animation->setStartValue(QPoint(0, height()));
        animation->setEndValue(panel_->pos());
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        panel_->setFocus();
    }

    void layoutPanel()
    {
        const int h = std::min(panel_->sizeHint().height(), int(height() * 0.9));
        panel_->setGeometry(0, height() - h, width(), h);
    }

protected:
    void resizeEvent(QResizeEvent*) override { layoutPanel(); }

    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        if (!panel_->geometry().contains(event->position().toPoint()) && navigator_)
            navigator_->close(this);
    }

private:
    QFrame* panel_ = nullptr;
};

}  // namespace

Navigator::Navigator(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("navigator"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("pages"));
    layout->addWidget(pages_);
}

Navigator::~Navigator()
{
    // Dispose from the top down, then let every waiting caller go on with "no result".
    while (!routes_.isEmpty()) {
        Route route = routes_.takeLast();
        tearDown(route);
        if (route.waiter)
            route.waiter->complete(std::nullopt);
    }
}

Themes& Navigator::themes() const
{
    return Themes::instance();
}

QCoro::Task<std::optional<QVariant>> Navigator::push(LasyRenderingState* screen, const QString& name)
{
    if (!screen)
        return awaitRoute(std::make_shared<RouteWaiter>(RouteWaiter{true, std::nullopt, {}}));
    auto waiter = std::make_shared<RouteWaiter>();
    Route route{name, RouteKind::page, screen, screen, true, waiter};
    routes_.append(route);
    pages_->addWidget(screen);
    pages_->setCurrentWidget(screen);
    screen->mountScreen(this);
    AppRouteObserver::instance().didPush(RouteKind::page);
    Q_EMIT routesChanged();
    return awaitRoute(waiter);
}

QCoro::Task<void> Navigator::awaitVoid(QCoro::Task<std::optional<QVariant>> pushed)
{
    co_await std::move(pushed);
}

QCoro::Task<std::optional<QVariant>> Navigator::pushNamed(const QString& name, const QVariant& args)
{
    LasyRenderingState* screen = registry_ ? registry_->create(name, args) : nullptr;
    if (!screen)
        qWarning("Navigator: no screen registered as %s", qPrintable(name));
    return push(screen, name);
}

QCoro::Task<std::optional<QVariant>> Navigator::pushDialog(QDialog* dialog, const QString& name,
                                                           LasyRenderingState* owner, bool backDismissible)
{
    auto waiter = std::make_shared<RouteWaiter>();
    if (!dialog) {
        waiter->done = true;
        return awaitRoute(waiter);
    }
    auto* overlay = new DialogOverlay(this, dialog);
    routes_.append(
        Route{name, RouteKind::dialog, dialog, owner ? owner : currentPage(), backDismissible, waiter});
    routeWidgets().insert(dialog, {this, routes_.last().owner});
    // Esc ends the dialog through QDialog itself.
    connect(dialog, &QDialog::finished, this, [this, dialog] { close(dialog); });
    overlay->show();
    overlay->raise();
    dialog->open();
    overlay->layoutDialog();
    overlay->focusDialog();
    Q_EMIT routesChanged();
    return awaitRoute(waiter);
}

QCoro::Task<std::optional<QVariant>> Navigator::pushSheet(QWidget* panel, const QString& name,
                                                          LasyRenderingState* owner)
{
    auto waiter = std::make_shared<RouteWaiter>();
    if (!panel) {
        waiter->done = true;
        return awaitRoute(waiter);
    }
    auto* overlay = new SheetOverlay(this, panel);
    routes_.append(Route{name, RouteKind::sheet, overlay, owner ? owner : currentPage(), true, waiter});
    routeWidgets().insert(overlay, {this, routes_.last().owner});
    overlay->show();
    overlay->raise();
    overlay->slideIn();
    Q_EMIT routesChanged();
    return awaitRoute(waiter);
}

bool Navigator::pop(std::optional<QVariant> result)
{
    if (routes_.isEmpty())
        return false;
    const int top = int(routes_.size()) - 1;
    if (routes_[top].kind == RouteKind::page && pages_->count() <= 1)
        return false;
    removeFrom(top, std::move(result));
    return true;
}

bool Navigator::close(QWidget* inside, std::optional<QVariant> result)
{
    const int index = indexOfRouteContaining(inside);
    if (index < 0)
        return false;
    if (isRootIndex(index))
        return false;  // the root page stays
    // A dialog or sheet with pages opened above it while it was up (a notice that came while the user
    // went on) ends alone: those pages are the user's, not the dialog's.
    if (routes_[index].kind != RouteKind::page && index + 1 < int(routes_.size())) {
        removeAt(index, std::move(result));
        return true;
    }
    removeFrom(index, std::move(result));
    return true;
}

bool Navigator::back()
{
    const Route* top = topRoute();
    if (!top || !backMayClose(*top))
        return false;
    return pop();
}

bool Navigator::backFrom(QWidget* inside, std::optional<QVariant> result)
{
    const int index = indexOfRouteContaining(inside);
    if (index < 0 || !backMayClose(routes_[index]))
        return false;
    return close(inside, std::move(result));
}

bool Navigator::backMayClose(const Route& route) const
{
    if (!route.backDismissible)
        return false;
    if (route.kind != RouteKind::page)
        return true;
    return !route.owner || route.owner->canPop();
}

bool Navigator::isRootPage(QWidget* inside) const
{
    const int index = indexOfRouteContaining(inside);
    return index >= 0 && isRootIndex(index);
}

bool Navigator::isRootIndex(int index) const
{
    if (routes_[index].kind != RouteKind::page)
        return false;
    for (int i = 0; i < index; ++i) {
        if (routes_[i].kind == RouteKind::page)
            return false;
    }
    return true;
}

QStringList Navigator::routeNames() const
{
    QStringList names;
    for (const auto& route : routes_)
        names << route.name;
    return names;
}

const Route* Navigator::topRoute() const
{
    return routes_.isEmpty() ? nullptr : &routes_.last();
}

bool Navigator::dialogOpen() const
{
    return std::any_of(routes_.cbegin(), routes_.cend(),
                       [](const Route& route) { return route.kind == RouteKind::dialog; });
}

LasyRenderingState* Navigator::currentPage() const
{
    for (int i = int(routes_.size()) - 1; i >= 0; --i) {
        if (routes_[i].kind == RouteKind::page)
            return routes_[i].owner;
    }
    return nullptr;
}

Navigator* Navigator::navigatorOf(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(w))
            return navigator;
        const auto it = routeWidgets().constFind(w);
        if (it != routeWidgets().constEnd())
            return it->navigator;
    }
    return nullptr;
}

LasyRenderingState* Navigator::routeOwnerOf(QWidget* widget)
{
    const auto it = routeWidgets().constFind(widget);
    return it == routeWidgets().constEnd() ? nullptr : it->owner.data();
}

void Navigator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    for (const auto& route : routes_) {
        if (!route.widget)
            continue;
        if (route.kind == RouteKind::sheet)
            route.widget->setGeometry(rect());
        else if (route.kind == RouteKind::dialog && route.widget->parentWidget())
            route.widget->parentWidget()->setGeometry(rect());
    }
}

// Keys reach the navigator when the focused control inside the page did not use them, so Esc in an
// open combo box or a text field's own handling wins.
void Navigator::keyPressEvent(QKeyEvent* event)
{
    const bool escape = event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
    const bool altLeft = event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier;
    if (escape || altLeft || event->key() == Qt::Key_Back) {
        event->accept();
        back();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Navigator::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::BackButton) {
        event->accept();
        back();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

int Navigator::indexOfRouteContaining(QWidget* inside) const
{
    for (QWidget* w = inside; w; w = w->parentWidget()) {
        for (int i = int(routes_.size()) - 1; i >= 0; --i) {
            if (routes_[i].widget == w)
                return i;
        }
    }
    return -1;
}

void Navigator::removeFrom(int index, std::optional<QVariant> result)
{
    while (int(routes_.size()) > index) {
        Route route = routes_.takeLast();
        const bool target = int(routes_.size()) == index;
        tearDown(route);
        if (route.kind == RouteKind::page)
            AppRouteObserver::instance().didPop(
                RouteKind::page, routes_.isEmpty() ? std::nullopt : std::optional(routes_.last().kind));
        if (route.waiter)
            route.waiter->complete(target ? std::move(result) : std::nullopt);
    }
    if (auto* page = currentPage())
        pages_->setCurrentWidget(page);
    Q_EMIT routesChanged();
}

void Navigator::removeAt(int index, std::optional<QVariant> result)
{
    Route route = routes_.takeAt(index);
    tearDown(route);
    if (route.waiter)
        route.waiter->complete(std::move(result));
    Q_EMIT routesChanged();
}

void Navigator::tearDown(Route& route)
{
    QWidget* widget = route.widget;
    if (!widget)
        return;
    routeWidgets().remove(widget);
    switch (route.kind) {
        case RouteKind::page:
            if (auto* screen = qobject_cast<LasyRenderingState*>(widget))
                screen->disposeScreen();
            pages_->removeWidget(widget);
            break;
        case RouteKind::dialog:
            disconnect(widget, nullptr, this, nullptr);
            widget->hide();
            // The overlay goes with its dialog inside.
            if (QWidget* overlay = widget->parentWidget(); overlay && overlay != this) {
                overlay->hide();
                overlay->deleteLater();
                return;
            }
            break;
        case RouteKind::sheet:
            widget->hide();
            break;
    }
    widget->deleteLater();
}
