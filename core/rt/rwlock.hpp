// Async readers-writer lock over a value, preferring writers: many readers
// or one writer, granted in arrival order, so a waiting writer holds back
// every reader that comes after it.
//
//     rt::AsyncRwLock<Settings> settings;
//     { auto r = co_await settings.read(); use(r->api_url); }
//     { auto w = co_await settings.write(); w->api_url = url; }

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "core/rt/detail/wait.hpp"
#include "core/rt/task.hpp"

namespace tallyvane::rt {

namespace detail {
struct RwState final : SyncState {
    static constexpr std::int64_t kRead = 0;
    static constexpr std::int64_t kWrite = 1;
    std::size_t readers = 0;
    bool writer = false;
    WaitList waiters;  // oldest first

    // Hands the lock to the waiters at the front that can have it now.
    void grant(std::vector<WaitNodePtr>& wake) {
        while (!waiters.empty()) {
            auto& front = waiters.front();
            if (front->key == kWrite) {
                if (writer || readers != 0) return;
                writer = true;
                wake.push_back(std::move(front));
                waiters.pop_front();
                return;
            }
            if (writer) return;
            ++readers;
            wake.push_back(std::move(front));
            waiters.pop_front();
        }
    }
    void on_waiter_cancelled(std::vector<WaitNodePtr>& wake) override { grant(wake); }
};
}  // namespace detail

// Many readers or one writer, granted in arrival order: a waiting writer
// holds back every reader that comes after it. The lock must outlive its
// guards.
template <class T>
class AsyncRwLock {
public:
    class ReadGuard {
    public:
        ReadGuard(ReadGuard&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;
        ReadGuard& operator=(ReadGuard&&) = delete;
        ~ReadGuard() { unlock(); }
        const T& operator*() const { return l_->value_; }
        const T* operator->() const { return &l_->value_; }
        void unlock() {
            if (l_) std::exchange(l_, nullptr)->release_read();
        }

    private:
        friend class AsyncRwLock;
        explicit ReadGuard(AsyncRwLock* l) : l_(l) {}
        AsyncRwLock* l_;
    };

    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
        WriteGuard(const WriteGuard&) = delete;
        WriteGuard& operator=(const WriteGuard&) = delete;
        WriteGuard& operator=(WriteGuard&&) = delete;
        ~WriteGuard() { unlock(); }
        T& operator*() const { return l_->value_; }
        T* operator->() const { return &l_->value_; }
        void unlock() {
            if (l_) std::exchange(l_, nullptr)->release_write();
        }

    private:
        friend class AsyncRwLock;
        explicit WriteGuard(AsyncRwLock* l) : l_(l) {}
        AsyncRwLock* l_;
    };

    AsyncRwLock() : value_() {}
    explicit AsyncRwLock(T value) : value_(std::move(value)) {}
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    Task<ReadGuard> read() {
        auto st = st_;
        auto take = [&st] {
            if (st->writer || !st->waiters.empty()) return false;
            ++st->readers;
            return true;
        };
        auto cs = co_await boost::asio::this_coro::cancellation_state;
        if (!detail::ready_now(cs, *st, take))
            co_await detail::async_wait(st, &st->waiters, detail::RwState::kRead, take);
        co_return ReadGuard(this);
    }

    Task<WriteGuard> write() {
        auto st = st_;
        auto take = [&st] {
            if (st->writer || st->readers != 0 || !st->waiters.empty()) return false;
            st->writer = true;
            return true;
        };
        auto cs = co_await boost::asio::this_coro::cancellation_state;
        if (!detail::ready_now(cs, *st, take))
            co_await detail::async_wait(st, &st->waiters, detail::RwState::kWrite, take);
        co_return WriteGuard(this);
    }

    // Tasks waiting for the lock now (readers and writers); for tests that
    // must know that a task has queued before they go on.
    std::size_t waiting() const {
        std::lock_guard lk(st_->mutex);
        return st_->waiters.size();
    }

private:
    void release_read() {
        std::vector<detail::WaitNodePtr> wake;
        {
            std::lock_guard lk(st_->mutex);
            --st_->readers;
            st_->grant(wake);
        }
        detail::complete_all(wake);
    }
    void release_write() {
        std::vector<detail::WaitNodePtr> wake;
        {
            std::lock_guard lk(st_->mutex);
            st_->writer = false;
            st_->grant(wake);
        }
        detail::complete_all(wake);
    }

    std::shared_ptr<detail::RwState> st_ = std::make_shared<detail::RwState>();
    T value_;
};

}  // namespace tallyvane::rt
