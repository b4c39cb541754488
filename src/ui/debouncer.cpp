/*
 * Keeps one single-shot timer per tag; a new call deletes the tag's old timer, so only the newest
 * function runs.
 */
#include "ui/debouncer.h"

#include <QTimer>

void Debouncer::call(const QString& tag, std::function<void()> function, std::chrono::milliseconds duration)
{
    delete timers_.take(tag);
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(duration);
    connect(timer, &QTimer::timeout, this, [this, tag, timer, function = std::move(function)] {
        // The entry goes before the function runs, so the function can schedule its own tag again.
        if (timers_.value(tag) == timer)
            timers_.remove(tag);
        timer->deleteLater();
        if (function)
            function();
    });
    timers_.insert(tag, timer);
    timer->start();
}

void Debouncer::cancel()
{
    delete timers_.take(handleWillTag);
}

Debouncer& debouncer()
{
    static Debouncer* instance = new Debouncer;
    return *instance;
}
