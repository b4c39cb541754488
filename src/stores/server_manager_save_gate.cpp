/*
 * Runs one save job at a time and folds requests arriving meanwhile into a single further run,
 * whose end wakes their callers.
 */
#include "stores/server_manager_save_gate.h"

#include <qcoro/qcorosignal.h>

QCoro::Task<> StoreSaveGate::run(Job job)
{
    // A waiting caller's own job is never called: the running call's job is run again for it, so
    // callers must pass equivalent jobs.
    if (saving_) {
        again_ = true;
        if (!nextRunDone_) {
            nextRunDone_ = std::make_unique<QTimer>();
            nextRunDone_->setSingleShot(true);
        }
        co_await qCoro(nextRunDone_.get(), &QTimer::timeout);
        co_return;
    }
    saving_ = true;
    do {
        again_ = false;
        // The callers that asked while the previous run wrote are served by this run.
        std::unique_ptr<QTimer> done = std::move(nextRunDone_);
        co_await job();
        if (!again_)
            saving_ = false;
        if (done) {
            QTimer* timer = done.release();
            QObject::connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
            timer->start(0);
        }
    } while (saving_);
}
