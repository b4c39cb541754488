#include "stores/async_turn.h"

#include <qcoro/qcorosignal.h>

QCoro::Task<AsyncTurn::Held> AsyncTurn::take()
{
    // Held by the waiter: a turn handed over reaches it even if the turn's owner forgot it meanwhile.
    std::shared_ptr<AsyncTurn> self = shared_from_this();
    if (!busy_) {
        busy_ = true;
        co_return Held(std::move(self));
    }
    QTimer wake;
    wake.setSingleShot(true);
    waiting_.push_back(&wake);
    co_await qCoro(&wake, &QTimer::timeout);
    // `pass` left the turn busy for this waiter.
    co_return Held(std::move(self));
}

void AsyncTurn::pass()
{
    if (waiting_.empty()) {
        busy_ = false;
        return;
    }
    QTimer* next = waiting_.front();
    waiting_.pop_front();
    next->start(0);
}
