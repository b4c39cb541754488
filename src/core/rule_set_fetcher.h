#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>

#include "core/rule_set_cache.h"

// Fetches the remote rule sets a start left out, through the running core (the set's own download
// detour: the chosen server, or direct), into the files the next build starts them from. Sets that do
// not come are asked for again later, less often each time; the caller hears the tags that arrived
// once a round brought any, and reloads the core for them.
class RuleSetFetcher : public QObject {
public:
    using Arrived = std::function<void(QStringList tags)>;

    explicit RuleSetFetcher(Arrived arrived, QObject* parent = nullptr);

    // Starts over for `sets` (the local ones among them are not fetched); an earlier round stops.
    void begin(const QList<RuleSetNotInForce>& sets);
    void stop();
    bool busy() const { return !pending_.isEmpty(); }

    // The wait before the first retry; the world's pace, not the fetcher's.
    static void setRetryDelayForTest(std::chrono::milliseconds delay);
    static void resetForTest();

private:
    QCoro::Task<> round(int generation);

    Arrived arrived_;
    QList<RuleSetNotInForce> pending_;
    QTimer retry_;
    std::chrono::milliseconds delay_{};
    int generation_ = 0;
};
