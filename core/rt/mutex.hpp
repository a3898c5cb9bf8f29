// Async mutex over a value: lock() suspends the task (never the thread)
// until the lock is free; ownership passes to the waiters in arrival order.
//
//     rt::AsyncMutex<std::vector<Alert>> alerts;
//     auto guard = co_await alerts.lock();
//     guard->push_back(alert);   // released when guard goes out of scope

#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "core/rt/detail/wait.hpp"
#include "core/rt/task.hpp"

namespace tallyvane::rt {

namespace detail {
struct MutexState final : SyncState {
    bool locked = false;
    WaitList waiters;  // oldest first
};
}  // namespace detail

// Ownership passes to the waiters in arrival order. The mutex must outlive
// its guards.
template <class T>
class AsyncMutex {
public:
    class Guard {
    public:
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                unlock();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }
        T& operator*() const { return m_->value_; }
        T* operator->() const { return &m_->value_; }
        // Releases the lock before the guard goes out of scope.
        void unlock() {
            if (m_) std::exchange(m_, nullptr)->release();
        }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        AsyncMutex* m_;
    };

    AsyncMutex() : value_() {}
    explicit AsyncMutex(T value) : value_(std::move(value)) {}
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits until the lock is free and takes it.
    Task<Guard> lock() {
        auto st = st_;
        auto take = [&st] {
            if (st->locked || !st->waiters.empty()) return false;
            st->locked = true;
            return true;
        };
        auto cs = co_await boost::asio::this_coro::cancellation_state;
        if (!detail::ready_now(cs, *st, take)) co_await detail::async_wait(st, &st->waiters, 0, take);
        co_return Guard(this);
    }

    // Takes the lock when it is free, without waiting.
    std::optional<Guard> try_lock() {
        std::lock_guard lk(st_->mutex);
        if (st_->locked || !st_->waiters.empty()) return std::nullopt;
        st_->locked = true;
        return Guard(this);
    }

    // Tasks waiting for the lock now; for tests that must know that a task
    // has queued before they go on.
    std::size_t waiting() const {
        std::lock_guard lk(st_->mutex);
        return st_->waiters.size();
    }

private:
    void release() {
        detail::WaitNodePtr next;
        {
            std::lock_guard lk(st_->mutex);
            if (st_->waiters.empty()) {
                st_->locked = false;
            } else {
                next = std::move(st_->waiters.front());  // stays locked: handed over
                st_->waiters.pop_front();
            }
        }
        if (next) next->complete({}, detail::Resume::Anywhere);
    }

    std::shared_ptr<detail::MutexState> st_ = std::make_shared<detail::MutexState>();
    T value_;
};

}  // namespace tallyvane::rt
