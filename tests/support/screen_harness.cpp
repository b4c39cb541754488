/*
 * Drives a shown navigator with made-up mouse events and looks up what its top route holds.
 * ScreenHarness::open() builds the window that the lookups, clicks and grabs then work on. Input
 * takes two ways: click() sends to the native window and leaves the choice of receiver to Qt,
 * while Pointer chooses the receiver at the press and keeps it until the release. tapRow() drains
 * posted events around its click, but click() and Pointer leave that to the caller.
 */
#include "support/screen_harness.h"

#include "ui/row_list.h"

#include <gtest/gtest.h>
#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"
#include "support/screenshot.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/themes.h"

namespace test {

// A failed assert returns from this function only, so the calling test runs on unless it checks
// for fatal failures.
void tapRow(RowListView* list, int row, int part)
{
    ASSERT_NE(list, nullptr);
    ASSERT_GE(row, 0);
    ASSERT_LT(row, list->model()->rowCount());
    list->scrollTo(list->model()->index(row, 0));
    // Work queued by the scroll runs first, so that pointOf() is asked about the settled list.
    drainPostedEvents();
    click(list->viewport(), list->pointOf(row, part));
    drainPostedEvents();
}

int rowWithText(const RowListView* list, const QString& text)
{
    for (int row = 0; row < list->model()->rowCount(); ++row)
        if (list->model()->index(row, 0).data().toString() == text)
            return row;
    return -1;
}

void click(QWidget* widget, QPoint local)
{
    ASSERT_NE(widget, nullptr);
    // Any negative x means the middle, whatever y is.
    if (local.x() < 0)
        local = widget->rect().center();
    QWidget* window = widget->window();
    QWindow* handle = window->windowHandle();
    ASSERT_NE(handle, nullptr) << "the widget's window is not shown";
    // Both positions are worked out before the press, so the release lands on the same spot even
    // if the press moves the widget.
    const QPointF inWindow = widget->mapTo(window, local);
    const QPointF global = window->mapToGlobal(inWindow.toPoint());
    QMouseEvent press(QEvent::MouseButtonPress, inWindow, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, inWindow, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(handle, &release);
}

void Pointer::press(QPoint global)
{
    const QPoint inWindow = window_->mapFromGlobal(global);
    QWidget* target = window_->childAt(inWindow);
    grabber_ = target ? target : window_.data();
    send(QEvent::MouseButtonPress, global, Qt::LeftButton, Qt::LeftButton);
}

void Pointer::moveTo(QPoint global, int steps)
{
    // send() overwrites last_, so the start is kept aside. Multiplying before dividing makes the
    // last step land exactly on `global`: from x 0 to 100 in 6 steps, the first move is at 17 and
    // the sixth at 100.
    const QPoint from = last_;
    for (int i = 1; i <= steps; ++i)
        send(QEvent::MouseMove, from + (global - from) * i / steps, Qt::NoButton, Qt::LeftButton);
}

void Pointer::release()
{
    send(QEvent::MouseButtonRelease, last_, Qt::LeftButton, Qt::NoButton);
    grabber_.clear();
}

void Pointer::send(QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // The position is kept even with no grabber, so a later moveTo() starts from here. The event
    // itself is dropped when nothing is pressed or the pressed widget has been deleted.
    last_ = global;
    if (!grabber_)
        return;
    const QPointF local = grabber_->mapFromGlobal(QPointF(global));
    QMouseEvent event(type, local, QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(grabber_, &event);
}

void grabInBothThemes(QWidget* widget, const QString& name)
{
    for (const bool dark : {false, true}) {
        Themes::instance().setTheme(dark ? QStringLiteral("dark") : QStringLiteral("light"), true);
        drainPostedEvents();
        // EXPECT, not ASSERT, so a failed save still goes on to the return to the light theme.
        EXPECT_FALSE(saveScreenshot(widget, name + (dark ? "_dark" : "_light")).isEmpty())
            << name.toStdString();
    }
    Themes::instance().setTheme(QStringLiteral("light"), true);
    drainPostedEvents();
}

QWidget* sheetOverlay(Navigator* navigator)
{
    const Route* top = navigator ? navigator->topRoute() : nullptr;
    return top && top->kind == RouteKind::sheet ? top->widget.data() : nullptr;
}

bool sheetAtRest(Navigator* navigator)
{
    QWidget* overlay = sheetOverlay(navigator);
    auto* panel = overlay ? overlay->findChild<QWidget*>(QStringLiteral("sheetPanel")) : nullptr;
    // An animation object under the overlay counts as motion even when stopped, so this turns true
    // only once it is deleted.
    return panel && panel->isVisible() && panel->geometry().bottom() == overlay->rect().bottom() &&
           overlay->findChildren<QAbstractAnimation*>().isEmpty();
}

ScreenHarness::~ScreenHarness()
{
    // The navigator was given a pointer to `routes`, so it is deleted here, before the members are
    // destroyed.
    close();
}

Navigator* ScreenHarness::open(LasyRenderingState* root, const QString& rootName, QSize size, Settle settle)
{
    close();
    navigator_ = new Navigator;
    navigator_->setRouteRegistry(&routes);
    navigator_->resize(size);
    navigator_->show();
    root_ = root ? root : new BlankScreen;
    navigator_->push(root_, rootName);
    if (settle == Settle::now)
        ScreenHarness::settle();
    return navigator_;
}

void ScreenHarness::close()
{
    if (!navigator_)
        return;
    // Deleting clears the QPointer, so a second close() does nothing.
    delete navigator_.data();
    settle();
}

QString ScreenHarness::topName() const
{
    const Route* route = top();
    return route ? route->name : QString();
}

QDialog* ScreenHarness::topDialog(const QString& route) const
{
    const Route* t = top();
    if (!t || t->kind != RouteKind::dialog || (!route.isEmpty() && t->name != route))
        return nullptr;
    return qobject_cast<QDialog*>(t->widget.data());
}

void ScreenHarness::clickInTop(const QString& name) const
{
    auto* button = inTop<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    click(button);
}

void ScreenHarness::grabBoth(const QString& name) const
{
    ASSERT_NE(navigator_, nullptr);
    grabInBothThemes(navigator_->window(), name);
}

void ScreenHarness::grabRightToLeft(const QString& name) const
{
    const AppLocale before = LocaleSettings::instance().currentLocale();
    // The last pass puts the earlier language back through the same wait and redraw.
    for (const AppLocale locale : {AppLocale::ar, before}) {
        LocaleSettings::instance().setLocale(locale);
        ASSERT_TRUE(waitUntil([&] { return LocaleSettings::instance().currentLocale() == locale; }));
        settle();
        if (locale == AppLocale::ar) {
            ASSERT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
            grabBoth(name + QStringLiteral("_rtl"));
        }
    }
}

void ScreenHarness::settle()
{
    drainPostedEvents();
}

}  // namespace test
