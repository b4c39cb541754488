/*
 * Times a held press with a single-shot timer; finish() reads and resets the fired flag, so a
 * second call answers false.
 */
#include "ui/long_press.h"

#include <utility>

LongPress::LongPress(QObject* parent) : QObject(parent)
{
    timer_.setSingleShot(true);
    timer_.setInterval(kLongPressMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        fired_ = true;
        Q_EMIT fired();
    });
}

void LongPress::start()
{
    fired_ = false;
    timer_.start();
}

void LongPress::cancel()
{
    timer_.stop();
}

bool LongPress::finish()
{
    timer_.stop();
    return std::exchange(fired_, false);
}
