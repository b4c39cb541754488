#pragma once

#include <qcoro/qcorotask.h>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

// Process-wide source of listener ids, so that ids handed out by different registries and by screens
// never collide.
class ListenerIds {
public:
    static int next()
    {
        static int counter = 1000;
        return ++counter;
    }
};

namespace event_registry_detail {

// The insertion-ordered map of listener id -> callback behind both kinds of registry. Replacing a callback
// under an existing id keeps its place in the calling order.
template <typename Callback>
class Listeners {
public:
    int add(Callback fn)
    {
        const int id = ListenerIds::next();
        set(id, std::move(fn));
        return id;
    }

    void set(int id, Callback fn)
    {
        for (auto& e : entries_) {
            if (e->id == id) {
                auto fresh = std::make_shared<Entry>(Entry{id, std::move(fn), true});
                e->alive = false;
                e = fresh;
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

    bool isEmpty() const { return entries_.empty(); }
    int size() const { return int(entries_.size()); }

    std::vector<int> ids() const
    {
        std::vector<int> out;
        for (const auto& e : entries_)
            out.push_back(e->id);
        return out;
    }

protected:
    struct Entry {
        int id;
        Callback fn;
        // False once the entry was removed or replaced: a fire that still holds it skips it.
        bool alive;
    };
    using Snapshot = std::vector<std::shared_ptr<Entry>>;

    // Holding the entries keeps every callback alive while a fire runs it, even when it is removed or
    // replaced meanwhile.
    Snapshot snapshot() const { return entries_; }

private:
    Snapshot entries_;
};

}  // namespace event_registry_detail

// Listeners called one after the other, in registration order. `fire` calls a snapshot, so a listener may
// add or remove listeners (itself included) while being called; a listener removed during a fire is not
// called afterwards.
template <typename... Args>
class EventRegistry : public event_registry_detail::Listeners<std::function<void(Args...)>> {
public:
    using Callback = std::function<void(Args...)>;

    void fire(Args... args) const
    {
        for (const auto& e : this->snapshot()) {
            if (e->alive && e->fn)
                e->fn(args...);
        }
    }
};

// Listeners that are tasks, written `EventRegistry<QCoro::Task<>(Args...)>`: the fire awaits each in
// registration order before it starts the next, with the same snapshot rules. The arguments are held by
// value in the fire, so they outlive every listener's run.
template <typename... Args>
class EventRegistry<QCoro::Task<>(Args...)>
    : public event_registry_detail::Listeners<std::function<QCoro::Task<>(Args...)>> {
public:
    using Callback = std::function<QCoro::Task<>(Args...)>;

    QCoro::Task<> fire(std::decay_t<Args>... args) const
    {
        const auto entries = this->snapshot();
        for (const auto& e : entries) {
            if (e->alive && e->fn)
                co_await e->fn(args...);
        }
    }
};
