#pragma once

#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <optional>

#include "ui/lasy_rendering_state.h"
#include "ui/navigator.h"
#include "ui/route_registry.h"

class QAbstractButton;
class QDialog;
class RowListView;

namespace test {

// A left click at `local` in `widget` (its middle when not given), delivered to the window the way
// the platform delivers it: the window picks the widget under the point, so a dialog or a sheet over
// the widget takes the click first, as it would under a user's hand.
void click(QWidget* widget, QPoint local = {-1, -1});
// Scrolls shown row `row` of a kit list into sight and clicks it where a user would (on the row, or on
// `part` of it).
void tapRow(RowListView* list, int row, int part = 0);
// The first shown row of `list` whose text reads `text`, or -1.
int rowWithText(const RowListView* list, const QString& text);

// A mouse as a user holds it: a press goes to the widget under the pointer (widgets that let pointer
// input through are passed over), and every move and the release go to that same widget, as the
// window system's implicit grab does. For long presses, drags and presses held across a check.
class Pointer {
public:
    explicit Pointer(QWidget* window) : window_(window) {}

    void press(QPoint global);
    // Moves in `steps` equal steps, the way a hand moves, so every widget on the way sees the pointer.
    void moveTo(QPoint global, int steps = 6);
    void release();
    void click(QPoint global)
    {
        press(global);
        release();
    }
    QWidget* grabber() const { return grabber_; }

private:
    void send(QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons);

    QPointer<QWidget> window_;
    QPointer<QWidget> grabber_;
    QPoint last_;
};

inline QPoint globalCentre(const QWidget* w)
{
    return w->mapToGlobal(w->rect().center());
}

// Saves `widget` in both themes as "<name>_light" and "<name>_dark", each after the redraws the switch
// asks for, and leaves the light theme on.
void grabInBothThemes(QWidget* widget, const QString& name);

// The overlay of the bottom sheet on top of `navigator`'s routes, none when the top is no sheet.
QWidget* sheetOverlay(Navigator* navigator);
// Whether that sheet has finished sliding in and rests on the window's bottom edge.
bool sheetAtRest(Navigator* navigator);

// A page with nothing on it, for a root that a test only pushes over.
class BlankScreen : public LasyRenderingState {
protected:
    void setupUi() override {}
    void render() override {}
};

// One window as a screen test drives it: a shown navigator over the harness's route registry, with
// its first page, and the ways to find what is on top and act on it as a user does. Every screen test
// holds one; what the test registers in `routes` is what pushes by name reach.
class ScreenHarness {
public:
    ScreenHarness() = default;
    ~ScreenHarness();
    ScreenHarness(const ScreenHarness&) = delete;
    ScreenHarness& operator=(const ScreenHarness&) = delete;

    // Whether open() lets the queued start-up work run before it returns.
    enum class Settle { now, later };
    // A fresh shown navigator (a running one is closed first) with `root` (a blank page when none) as
    // its first page under `rootName`.
    Navigator* open(LasyRenderingState* root = nullptr, const QString& rootName = QStringLiteral("root"),
                    QSize size = {400, 700}, Settle settle = Settle::now);
    // Deletes the navigator, disposing every route, and lets the deferred work run.
    void close();

    Navigator* navigator() const { return navigator_; }
    LasyRenderingState* root() const { return root_; }

    // Pushes `screen` as a page and lets it draw.
    template <typename Screen>
    Screen* push(Screen* screen, const QString& name)
    {
        navigator_->push(screen, name);
        settle();
        return screen;
    }

    const Route* top() const { return navigator_ ? navigator_->topRoute() : nullptr; }
    QString topName() const;
    // The dialog on top (only when its route is named `route`, when given).
    QDialog* topDialog(const QString& route = {}) const;
    template <typename T = QWidget>
    T* inTop(const QString& name) const
    {
        const Route* route = top();
        return route && route->widget ? route->widget->findChild<T*>(name) : nullptr;
    }
    // Clicks the button named `name` in the top route as a user does; fails the test when there is none.
    void clickInTop(const QString& name) const;

    // Grabs the window in both themes (see grabInBothThemes).
    void grabBoth(const QString& name) const;
    // The same as "<name>_rtl" in Arabic, read right to left; the language before it again after.
    void grabRightToLeft(const QString& name) const;

    // Lets queued redraws and route notifications run.
    static void settle();

    RouteRegistry routes;

private:
    QPointer<Navigator> navigator_;
    QPointer<LasyRenderingState> root_;
};

}  // namespace test
