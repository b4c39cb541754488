#pragma once

#include <qcoro/qcorotask.h>
#include <QTimer>
#include <deque>
#include <memory>

// Lets one task at a time through a stretch of work that spans awaits; the others wait in the order
// they came. A turn is held by the value `take` answers and ends when that value goes, however the
// holder's task ends.
class AsyncTurn : public std::enable_shared_from_this<AsyncTurn> {
public:
    class Held {
    public:
        Held() = default;
        explicit Held(std::shared_ptr<AsyncTurn> turn) : turn_(std::move(turn)) {}
        Held(Held&&) noexcept = default;
        Held& operator=(Held&& other) noexcept
        {
            if (this != &other) {
                release();
                turn_ = std::move(other.turn_);
            }
            return *this;
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { release(); }
        void release()
        {
            if (auto turn = std::move(turn_))
                turn->pass();
        }

    private:
        std::shared_ptr<AsyncTurn> turn_;
    };

    static std::shared_ptr<AsyncTurn> create() { return std::shared_ptr<AsyncTurn>(new AsyncTurn); }

    QCoro::Task<Held> take();
    bool busy() const { return busy_; }
    qsizetype waiting() const { return qsizetype(waiting_.size()); }

private:
    AsyncTurn() = default;
    void pass();

    bool busy_ = false;
    // The next holder's wake-up; each waiter owns its timer while it waits.
    std::deque<QTimer*> waiting_;
};
