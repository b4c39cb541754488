/*
 * The first id to reach `decide` is kept for good, and a negative `winner_` means undecided, so
 * ids must be zero or more.
 */
#include "foundation/race.h"

#include <qcoro/qcorosignal.h>

void Race::timeout(int id, int ms)
{
    QTimer::singleShot(ms, this, [this, id] { decide(id); });
}

void Race::decide(int id)
{
    if (winner_ >= 0)
        return;
    winner_ = id;
    Q_EMIT finished(id);
}

QCoro::Task<int> Race::wait()
{
    // `finished` is emitted once, so waiting for it after the decision would never end.
    if (winner_ >= 0)
        co_return winner_;
    co_await qCoro(this, &Race::finished);
    co_return winner_;
}
