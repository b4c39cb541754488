#pragma once

#include <functional>
#include <memory>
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

// An insertion-ordered map of listener id -> callback. Replacing a callback under an existing id keeps
// its place in the calling order. `fire` calls a snapshot, so a listener may add or remove listeners
// (itself included) while being called; a listener removed during a fire is not called afterwards.
template <typename... Args>
class EventRegistry {
public:
    using Callback = std::function<void(Args...)>;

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

    void fire(Args... args) const
    {
        const auto snapshot = entries_;
        for (const auto& e : snapshot) {
            if (e->alive && e->fn)
                e->fn(args...);
        }
    }

    std::vector<int> ids() const
    {
        std::vector<int> out;
        for (const auto& e : entries_)
            out.push_back(e->id);
        return out;
    }

private:
    struct Entry {
        int id;
        Callback fn;
        bool alive;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
};
