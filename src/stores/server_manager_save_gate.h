#pragma once

#include <qcoro/qcorotask.h>
#include <QTimer>
#include <memory>

// Keeps the saves of one store file from overlapping. A save asked for while one runs is not lost: the
// running save writes the state it snapshotted when it began, and one more run afterwards writes the state
// as it is then, however many requests came in meanwhile. Every caller's await ends once a run that
// began after its request has finished.
class StoreSaveGate {
public:
    using Job = QCoro::Task<> (*)();

    QCoro::Task<> run(Job job);
    bool saving() const { return saving_; }

private:
    bool saving_ = false;
    bool again_ = false;
    // Fires once the run after the current one has finished; the callers waiting for that run await it.
    std::unique_ptr<QTimer> nextRunDone_;
};
