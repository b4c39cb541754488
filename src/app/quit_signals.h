#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (log-out, `kill`, Ctrl+C in a terminal) reach the event loop as one call
// of the handler, so the program leaves through its shut-down road instead of dying with its core
// service still running. The signal handler itself only writes the signal's number to a pipe.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers for the life of `parent`; false when the pipe or a handler cannot be set
    // up (the signals then keep their default action).
    static bool install(QObject* parent, std::function<void(int signal)> onSignal);
    ~QuitSignals() override;

private:
    QuitSignals(QObject* parent, std::function<void(int)> onSignal);
    void readSignal();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};
