/*
 * Implements rt::sleep with two back ends: a real steady_timer on the task's executor or, while a
 * ManualClock exists, an entry in that clock's sleepers list keyed by a virtual deadline. The
 * installed clock's state is published through a global pointer with a mutex of its own. advance()
 * and the destructor take the due sleepers out under the state's lock and complete them only after
 * releasing it.
 */
#include "core/rt/time.hpp"

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/rt/detail/wait.hpp"

namespace tallyvane::rt {

namespace asio = boost::asio;

struct ManualClock::State final : detail::SyncState {
    std::chrono::steady_clock::duration now{0};
    detail::WaitList sleepers;  // key = deadline in ticks of virtual time
};

namespace {

std::mutex g_clock_mutex;
// Holds the clock built most recently; each sleep copies this pointer, so the state outlives a
// clock destroyed while a task still sleeps on it.
std::shared_ptr<ManualClock::State> g_clock;

std::shared_ptr<ManualClock::State> installed_clock() {
    std::lock_guard lk(g_clock_mutex);
    return g_clock;
}

}  // namespace

Task<void> sleep(std::chrono::steady_clock::duration d) {
    if (auto clock = installed_clock()) {
        // Deadline example: virtual now 3 s and d 5 s give key 8 s; advance(4 s) leaves the sleep
        // pending, and a further advance(1 s) reaches 8 s and ends it.
        co_await detail::async_wait(clock, &clock->sleepers, 0, [&](std::int64_t& deadline) {
            // Under the clock's lock: the deadline and the registration see
            // the same virtual time.
            deadline = (clock->now + d).count();
            return d <= std::chrono::steady_clock::duration::zero();
        });
        co_return;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

ManualClock::ManualClock() : st_(std::make_shared<State>()) {
    std::lock_guard lk(g_clock_mutex);
    g_clock = st_;
}

ManualClock::~ManualClock() {
    {
        std::lock_guard lk(g_clock_mutex);
        // Only uninstalls when no later clock has replaced this one.
        if (g_clock == st_) g_clock.reset();
    }
    std::vector<detail::WaitNodePtr> wake;
    {
        std::lock_guard lk(st_->mutex);
        detail::take_all(st_->sleepers, wake);
    }
    detail::complete_all(wake);
}

void ManualClock::advance(std::chrono::steady_clock::duration d) {
    std::vector<detail::WaitNodePtr> wake;
    {
        std::lock_guard lk(st_->mutex);
        st_->now += d;
        const auto now = st_->now.count();
        for (auto it = st_->sleepers.begin(); it != st_->sleepers.end();) {
            // Due when the deadline is at or before now, so every sleeper with an equal deadline
            // wakes in the same call.
            if ((*it)->key <= now) {
                wake.push_back(std::move(*it));
                it = st_->sleepers.erase(it);
            } else {
                ++it;
            }
        }
    }
    detail::complete_all(wake);
}

std::chrono::steady_clock::duration ManualClock::now() const {
    std::lock_guard lk(st_->mutex);
    return st_->now;
}

std::size_t ManualClock::sleepers() const {
    std::lock_guard lk(st_->mutex);
    return st_->sleepers.size();
}

bool ManualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (sleepers() >= n) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace tallyvane::rt
