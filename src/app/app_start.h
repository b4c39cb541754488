#pragma once

#include <qcoro/qcorotask.h>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/start_checks.h"

class MyAppState;

// The entry's steps and the start sequence with its checks.
class AppStart {
public:
    // The command-line arguments exactly as given; kept for the life of the process.
    static inline QStringList processArgs;
    static inline std::optional<StartFailure> startFailure;

    // HTTP client factory, device language, remote configuration, settings, ISP configuration, error
    // reporter.
    static QCoro::Task<> initManagers();

    // The facts the checks read, gathered now (the cache folder is created when missing).
    static StartCheckFacts gatherFacts(const QString& profileDir);

    // Everything after the toolkit is up, in order: the managers, then `run`, then the user interface
    // unless another instance took the arguments. Started once from the event loop and left to finish.
    static QCoro::Task<> start(MyAppState& state);

    // What `run` decided.
    enum class Outcome { runUi, handedOver, refused };
    // Checks, window preparation, single-instance guard, update manager: all inside one guard, where
    // an exception sets the reason `exception` and skips the steps after it. `handedOver`: another
    // instance took the arguments and this process must end with code 0; `refused`: another instance
    // runs but did not take them, and this process ends with code 1 and says so.
    static QCoro::Task<Outcome> run(MyAppState& state);

    // "[" + the entries joined by ", " + "]".
    static QString listText(const QStringList& list);

    // A fresh run.
    static void resetForTest();
};
