#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QTimer>

// Waits for the first of several things: a signal of any object (a reply finishing, a process ending,
// a connection arriving) or a time-out. Each contender has an id; `wait` answers the id of the winner.
// Later signals are ignored. Usage:
//
//     Race race;
//     race.on(1, reply, &QNetworkReply::finished);
//     race.timeout(2, 5000);
//     const int winner = co_await race.wait();
class Race : public QObject {
    Q_OBJECT
public:
    explicit Race(QObject* parent = nullptr) : QObject(parent) {}

    template <typename Sender, typename Signal>
    void on(int id, Sender* sender, Signal signal)
    {
        connect(sender, signal, this, [this, id] { decide(id); });
    }

    void timeout(int id, int ms);

    // Decides by hand (for a condition found by polling, or a callback).
    void decide(int id);

    bool decided() const { return winner_ >= 0; }
    int winner() const { return winner_; }

    QCoro::Task<int> wait();

Q_SIGNALS:
    void finished(int id);

private:
    int winner_ = -1;
};
