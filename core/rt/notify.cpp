/*
 * Implements Notify on the shared wait machinery: notify_one hands its signal to the oldest waiter
 * or stores it as the permit, and notified consumes the permit on the fast path or under the lock
 * in async_wait, else queues.
 */
#include "core/rt/notify.hpp"

#include <mutex>

#include <boost/asio/this_coro.hpp>

#include "core/rt/detail/wait.hpp"

namespace tallyvane::rt {

namespace asio = boost::asio;

struct Notify::State final : detail::SyncState {
    bool permit = false;
    detail::WaitList waiters;  // oldest first
};

Notify::Notify() : st_(std::make_shared<State>()) {}

void Notify::notify_one() {
    detail::WaitNodePtr next;
    {
        std::lock_guard lk(st_->mutex);
        if (st_->waiters.empty()) {
            // Setting an already true permit merges the signals into one.
            st_->permit = true;
        } else {
            next = std::move(st_->waiters.front());
            st_->waiters.pop_front();
        }
    }
    if (next) next->complete({}, detail::Resume::Anywhere);
}

Task<void> Notify::notified() {
    auto st = st_;
    auto take = [&st] {
        if (!st->permit) return false;
        st->permit = false;
        return true;
    };
    auto cs = co_await asio::this_coro::cancellation_state;
    if (!detail::ready_now(cs, *st, take)) co_await detail::async_wait(st, &st->waiters, 0, take);
}

}  // namespace tallyvane::rt
