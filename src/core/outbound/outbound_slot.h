#pragma once

#include <memory>
#include <utility>

// An optional protocol object held on the heap: an outbound has seventeen slots of which one is set,
// so holding them inline would make every record many kilobytes. Copies are deep, like std::optional.
template <typename T>
class OutboundSlot {
public:
    using value_type = T;

    OutboundSlot() = default;
    OutboundSlot(const OutboundSlot& other)
        : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr)
    {
    }
    OutboundSlot(OutboundSlot&&) noexcept = default;
    OutboundSlot& operator=(const OutboundSlot& other)
    {
        if (this != &other)
            value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    OutboundSlot& operator=(OutboundSlot&&) noexcept = default;
    OutboundSlot& operator=(T value)
    {
        value_ = std::make_unique<T>(std::move(value));
        return *this;
    }

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }
    T& emplace()
    {
        value_ = std::make_unique<T>();
        return *value_;
    }
    void reset() { value_.reset(); }

private:
    std::unique_ptr<T> value_;
};
