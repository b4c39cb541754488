#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>

// Keeps the saves of one store file from overlapping. A save asked for while one runs is not lost: the
// running save writes the state it snapshotted when it began, and one more run afterwards writes the state
// as it is then, however many requests came in meanwhile. Every caller's await ends once a run that
// began after its request has finished.
class StoreSaveGate : public QObject {
    Q_OBJECT
public:
    using Job = QCoro::Task<> (*)();

    QCoro::Task<> run(Job job);
    bool saving() const { return saving_; }

Q_SIGNALS:
    void runFinished(quint64 run);

private:
    bool saving_ = false;
    bool again_ = false;
    quint64 started_ = 0;
    quint64 finished_ = 0;
};
