#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QWidget;

namespace test {

// Delivers every posted event and queued call, and whatever they post in turn, without sleeping and
// without waiting for any timer; returns once a round delivers nothing more (at most `maxRounds`
// rounds, for a chain that never ends). Deferred deletions run too. Use it where code defers work with
// a queued call (redraws, route notifications); wait for a condition where it waits for time.
void drainPostedEvents(int maxRounds = 50);

// Types `text` into `target` key by key, as a user would (each character a key press and release).
void typeText(QWidget* target, const QString& text);
// One press and release of `key`.
void pressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Records the change events that reach `root` and its descendants while it lives: palette, font,
// style, polish, property, tooltip, enabled, show and hide changes, layout requests and paints. A
// render that writes nothing new leaves it empty, however often it runs.
class WidgetChangeRecorder : public QObject {
public:
    explicit WidgetChangeRecorder(QWidget* root);
    ~WidgetChangeRecorder() override;

    // "objectName (ClassName): EventType" per event, in order.
    QStringList changes() const { return changes_; }
    void clear() { changes_.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> root_;
    QStringList changes_;
};

}  // namespace test
