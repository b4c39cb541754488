#pragma once

#include <functional>
#include <utility>

// A listener held by an object that is no screen (a card, a row widget): it is removed from its registry
// when the handle goes or is reset, so its owner keeps no id by hand. The registry must outlive the
// handle, as the managers' registries outlive every widget. Move-only: one handle, one removal.
class ListenerHandle {
public:
    ListenerHandle() = default;
    template <typename Registry, typename Fn>
    ListenerHandle(Registry& registry, Fn fn)
    {
        const int id = registry.add(std::move(fn));
        remove_ = [&registry, id] { registry.remove(id); };
    }
    ListenerHandle(ListenerHandle&& other) noexcept : remove_(std::exchange(other.remove_, {})) {}
    ListenerHandle& operator=(ListenerHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            remove_ = std::exchange(other.remove_, {});
        }
        return *this;
    }
    ListenerHandle(const ListenerHandle&) = delete;
    ListenerHandle& operator=(const ListenerHandle&) = delete;
    ~ListenerHandle() { reset(); }

    // Removes the listener now; a handle already empty does nothing.
    void reset()
    {
        if (auto remove = std::exchange(remove_, {}))
            remove();
    }
    bool active() const { return bool(remove_); }

private:
    std::function<void()> remove_;
};
