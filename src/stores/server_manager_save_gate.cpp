#include "stores/server_manager_save_gate.h"

#include <qcoro/qcorosignal.h>

QCoro::Task<> StoreSaveGate::run(Job job)
{
    if (saving_) {
        // The running save may hold a snapshot without this request's change: wait for the next run.
        again_ = true;
        const quint64 needed = started_ + 1;
        while (finished_ < needed && saving_)
            co_await qCoro(this, &StoreSaveGate::runFinished);
        co_return;
    }
    saving_ = true;
    do {
        again_ = false;
        const quint64 current = ++started_;
        co_await job();
        finished_ = current;
        if (!again_)
            saving_ = false;
        Q_EMIT runFinished(current);
    } while (saving_);
}
