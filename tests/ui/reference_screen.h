#pragma once

// The reference for writing a screen. Copy its shape:
//  - state lives in plain members; `render()` writes it into widgets built once in `setupUi()`;
//  - texts come from `context().texts()` (never literals) and are written in `render()`, so a language
//    change reaches the screen;
//  - `render()` is cheap: it writes through RenderUtils, which skips values that did not change, so a
//    1 s poll that changes nothing costs nothing;
//  - colours are given once in `setupUi()` by palette role or colour role and follow a theme switch by
//    themselves; `render()` never sets a palette or a style sheet;
//  - listeners start in `initState()` through `listen()`, which ends them at dispose by itself; timers
//    stop in `dispose()`;
//  - a screen that must not be left by back says so in `canPop()`, never by catching keys;
//  - pages are pushed by the route name constants of their area (ReferenceRoutes);
//  - an async action keeps a `PageContext` in its frame and checks `mounted()` after every co_await
//    before it touches the screen again.
// A screen with a long list copies ReferenceListScreen instead.
#include <QTimer>

#include "foundation/event_registry.h"
#include "ui/lasy_rendering_state.h"

class QLabel;
class QPushButton;
class PageHeader;

class ReferenceScreen : public LasyRenderingState {
    Q_OBJECT
public:
    explicit ReferenceScreen(QString title = QStringLiteral("Reference"));

    int count() const { return count_; }
    // A poll ticks `count` like a 1 s refresh would (tests drive it by hand).
    void tick()
    {
        setState([this] { ++count_; });
    }
    // Asks before resetting the counter; finishes quietly when the screen is gone meanwhile.
    QCoro::Task<void> askAndReset();
    // Pushes a ReferenceScreen by name and shows what came back.
    QCoro::Task<void> openChild();

    bool disposedCleanly() const { return listenerRemoved_; }

    // Stands in for a manager's registry: every live reference screen adds what it fires to its count.
    static EventRegistry<int>& onEventBump();

    // While set, back leaves the screen where it is.
    void setRefusesBack(bool refuses) { refusesBack_ = refuses; }
    bool canPop() const override { return !refusesBack_; }

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    QString title_;
    int count_ = 0;
    QString lastResult_;
    bool listenerRemoved_ = false;
    bool refusesBack_ = false;
    QTimer poll_;

    PageHeader* header_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QLabel* resultLabel_ = nullptr;
    QPushButton* resetButton_ = nullptr;
};
