#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

// Runs only the last of a burst of calls for one tag, after a quiet time.
class Debouncer : public QObject {
    Q_OBJECT
public:
    static constexpr auto kDefaultDuration = std::chrono::milliseconds(600);
    static inline const QString handleWillTag = QStringLiteral("FunctionTag.handleWill");

    // Cancels the tag's pending call and schedules `function` after `duration`. Arguments are bound into
    // `function` by the caller.
    void call(const QString& tag, std::function<void()> function,
              std::chrono::milliseconds duration = kDefaultDuration);
    // Cancels the pending call of the editable grid's tag; other tags are untouched.
    void cancel();

    bool isPending(const QString& tag) const { return timers_.contains(tag); }

private:
    QHash<QString, QObject*> timers_;
};

// The one process-wide instance.
Debouncer& debouncer();
