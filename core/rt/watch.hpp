// The watched boolean: one sender sets a value, any number of receivers wait
// for a value they have not seen yet (a shutdown flag, a connection state).
//
//     auto [tx, rx] = rt::make_watch(false);
//     tx.send(true);                                   // wakes every waiting receiver
//     while (co_await rx.changed()) if (rx.borrow()) break;

#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "core/rt/detail/wait.hpp"
#include "core/rt/ready.hpp"
#include "core/rt/task.hpp"

namespace tallyvane::rt {

namespace detail {
struct WatchState final : SyncState {
    explicit WatchState(bool v) : value(v) {}
    bool value;
    std::uint64_t version = 0;
    bool sender_alive = true;
    WaitList waiters;
};
}  // namespace detail

class WatchSender;

class WatchReceiver {
public:
    // The current value; does not count as having seen it.
    bool borrow() const;
    // True when a value was sent that this receiver has not seen.
    bool has_changed() const;
    // Completes with true when a value not yet seen was sent (and marks the
    // current value seen); with false at once when the sender is gone and
    // nothing unseen is left. Safe to race in first_of.
    Task<bool> changed();

    // The readiness of changed(), for wait_either. The receiver must
    // outlive the wait.
    ReadySource ready_source() const;

private:
    friend class WatchSender;
    friend std::pair<WatchSender, WatchReceiver> make_watch(bool initial);
    explicit WatchReceiver(std::shared_ptr<detail::WatchState> st);
    // What changed() waits for; called under st.mutex.
    static bool unseen_or_ended(const detail::WatchState& st, std::uint64_t seen);

    std::shared_ptr<detail::WatchState> st_;
    std::uint64_t seen_ = 0;
};

class WatchSender {
public:
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& o) noexcept;
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    ~WatchSender();

    // Sets the value and wakes every receiver waiting in changed().
    void send(bool value);
    bool borrow() const;
    // A new receiver that has seen the current value.
    WatchReceiver subscribe() const;

private:
    friend std::pair<WatchSender, WatchReceiver> make_watch(bool initial);
    explicit WatchSender(std::shared_ptr<detail::WatchState> st) : st_(std::move(st)) {}
    void close();
    std::shared_ptr<detail::WatchState> st_;
};

// The receiver starts having seen `initial`.
std::pair<WatchSender, WatchReceiver> make_watch(bool initial);

}  // namespace tallyvane::rt
