#pragma once

#include "foundation/event_registry.h"

#include <qcoro/qcorotask.h>
#include <functional>
#include <memory>
#include <vector>

// A registry whose listeners are awaited one after the other, in registration order. Same rules as
// `EventRegistry`: ids from `ListenerIds`, a replaced listener keeps its place, a firing works on a
// snapshot and skips listeners removed meanwhile. The snapshot holds the callbacks alive while they run, so
// a listener may be a coroutine lambda with captures.
template <typename... Args>
class AwaitedEventRegistry {
public:
    using Callback = std::function<QCoro::Task<>(Args...)>;

    void set(int id, Callback fn)
    {
        for (auto& e : entries_) {
            if (e->id == id) {
                e->alive = false;
                e = std::make_shared<Entry>(Entry{id, std::move(fn), true});
                return;
            }
        }
        entries_.push_back(std::make_shared<Entry>(Entry{id, std::move(fn), true}));
    }

    void remove(int id)
    {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if ((*it)->id == id) {
                (*it)->alive = false;
                entries_.erase(it);
                return;
            }
        }
    }

    bool contains(int id) const
    {
        for (const auto& e : entries_)
            if (e->id == id)
                return true;
        return false;
    }

    void clear()
    {
        for (auto& e : entries_)
            e->alive = false;
        entries_.clear();
    }

    int size() const { return int(entries_.size()); }

    // Arguments are taken by value: they must outlive every listener's run.
    QCoro::Task<> fire(std::decay_t<Args>... args) const
    {
        const auto snapshot = entries_;
        for (const auto& e : snapshot) {
            if (e->alive && e->fn)
                co_await e->fn(args...);
        }
    }

private:
    struct Entry {
        int id;
        Callback fn;
        bool alive;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
};
