/*
 * Implements the watched boolean on one shared WatchState: the value, a version counter bumped by
 * each send, whether the sender lives, and the list of waiting receivers. Each receiver compares
 * the version with the one it last saw. send() and close() change the state under its mutex, take
 * every waiter and complete them after unlocking.
 */
#include "core/rt/watch.hpp"

#include <mutex>
#include <vector>

namespace tallyvane::rt {

WatchReceiver::WatchReceiver(std::shared_ptr<detail::WatchState> st) : st_(std::move(st)) {
    std::lock_guard lk(st_->mutex);
    // Starting from the current version means a new receiver has nothing unseen.
    seen_ = st_->version;
}

bool WatchReceiver::borrow() const {
    std::lock_guard lk(st_->mutex);
    return st_->value;
}

bool WatchReceiver::has_changed() const {
    std::lock_guard lk(st_->mutex);
    return st_->version != seen_;
}

Task<bool> WatchReceiver::changed() {
    auto st = st_;
    for (;;) {
        {
            std::lock_guard lk(st->mutex);
            // Versions count sends, not value changes: two sends between calls, even of equal
            // values, give one true, and seen_ jumps to the latest version.
            if (st->version != seen_) {
                seen_ = st->version;
                co_return true;
            }
            if (!st->sender_alive) co_return false;
        }
        co_await detail::async_wait(st, &st->waiters, 0, [&] { return unseen_or_ended(*st, seen_); });
    }
}

bool WatchReceiver::unseen_or_ended(const detail::WatchState& st, std::uint64_t seen) {
    return st.version != seen || !st.sender_alive;
}

ReadySource WatchReceiver::ready_source() const {
    auto* st = st_.get();
    const std::uint64_t* seen = &seen_;
    return {st_, &st_->waiters, [st, seen] { return unseen_or_ended(*st, *seen); }};
}

WatchSender& WatchSender::operator=(WatchSender&& o) noexcept {
    if (this != &o) {
        close();
        st_ = std::move(o.st_);
    }
    return *this;
}

WatchSender::~WatchSender() { close(); }

void WatchSender::send(bool value) {
    std::vector<detail::WaitNodePtr> wake;
    {
        std::lock_guard lk(st_->mutex);
        st_->value = value;
        ++st_->version;
        detail::take_all(st_->waiters, wake);
    }
    detail::complete_all(wake);
}

bool WatchSender::borrow() const {
    std::lock_guard lk(st_->mutex);
    return st_->value;
}

WatchReceiver WatchSender::subscribe() const { return WatchReceiver(st_); }

void WatchSender::close() {
    if (!st_) return;
    std::vector<detail::WaitNodePtr> wake;
    {
        std::lock_guard lk(st_->mutex);
        st_->sender_alive = false;
        detail::take_all(st_->waiters, wake);
    }
    detail::complete_all(wake);
    // Leaves st_ empty, as a moved-from sender has, so the destructor's close() returns at once.
    st_.reset();
}

std::pair<WatchSender, WatchReceiver> make_watch(bool initial) {
    auto st = std::make_shared<detail::WatchState>(initial);
    return {WatchSender(st), WatchReceiver(st)};
}

}  // namespace tallyvane::rt
