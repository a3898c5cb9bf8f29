// Bounded multi-producer channel: many Sender copies, one Receiver. A send
// waits while the channel is full; the receiver sees the end once every sender
// is gone and the queue is drained; dropping the receiver closes the channel.
//
//     auto [tx, rx] = rt::make_channel<AlertEvent>(64);
//     Result<void> sent = co_await tx.send(std::move(event));  // fails once rx is gone
//     while (std::optional<AlertEvent> e = co_await rx.recv()) handle(*e);

#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "core/rt/detail/wait.hpp"
#include "core/rt/ready.hpp"
#include "core/rt/task.hpp"
#include "types/result.hpp"

namespace tallyvane::rt {

namespace detail {

template <class T>
struct ChannelState final : SyncState {
    explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    std::size_t capacity;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
    WaitList recv_waiters;  // the receiver waiting for a value or the end
    WaitList send_waiters;  // senders waiting for room, oldest first
};

}  // namespace detail

template <class T>
class Receiver;

// Sending side. Copies share the channel; when the last copy is gone the
// receiver sees the end once the queue is drained. A default-constructed
// Sender belongs to no channel and every send fails.
template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& o) : st_(o.st_) {
        if (st_) {
            std::lock_guard lk(st_->mutex);
            ++st_->senders;
        }
    }
    Sender(Sender&& o) noexcept : st_(std::move(o.st_)) {}
    Sender& operator=(const Sender& o) {
        if (this != &o) {
            Sender copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    Sender& operator=(Sender&& o) noexcept {
        if (this != &o) {
            release();
            st_ = std::move(o.st_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Waits while the channel is full, then queues value. Fails at once with
    // "channel closed" when the receiver is gone (also while waiting). When
    // the task is cancelled while waiting, value is destroyed unsent.
    Task<Result<void>> send(T value) {
        auto st = st_;
        if (!st) co_return make_error("channel closed");
        for (;;) {
            switch (try_push(*st, value)) {
                case Push::Done: co_return Result<void>{};
                case Push::Closed: co_return make_error("channel closed");
                case Push::Full: break;
            }
            co_await detail::async_wait(st, &st->send_waiters, 0,
                                        [&st] { return !st->receiver_alive || st->queue.size() < st->capacity; });
        }
    }

    // True when the receiver is gone (a send would fail).
    bool is_closed() const {
        if (!st_) return true;
        std::lock_guard lk(st_->mutex);
        return !st_->receiver_alive;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) {}

    enum class Push { Done, Full, Closed };
    static Push try_push(detail::ChannelState<T>& st, T& value) {
        std::vector<detail::WaitNodePtr> wake;
        {
            std::lock_guard lk(st.mutex);
            if (!st.receiver_alive) return Push::Closed;
            if (st.queue.size() >= st.capacity) return Push::Full;
            st.queue.push_back(std::move(value));
            detail::take_all(st.recv_waiters, wake);
        }
        detail::complete_all(wake, detail::Resume::Here);
        return Push::Done;
    }

    void release() {
        if (!st_) return;
        std::vector<detail::WaitNodePtr> wake;
        {
            std::lock_guard lk(st_->mutex);
            if (--st_->senders == 0) {
                detail::take_all(st_->recv_waiters, wake);
            }
        }
        detail::complete_all(wake);
        st_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> st_;
};

// Receiving side (one consumer). Dropping it (or close()) closes the channel:
// queued values are destroyed and every send fails from then on.
template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& o) noexcept : st_(std::move(o.st_)) {}
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            close();
            st_ = std::move(o.st_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // The next value, oldest first; std::nullopt once every sender is gone
    // and the queue is drained. Do not race it in first_of (use ready()).
    Task<std::optional<T>> recv() {
        for (;;) {
            if (auto v = try_recv()) co_return v;
            if (!co_await ready()) co_return std::nullopt;
        }
    }

    // The next value when one is queued, without waiting.
    std::optional<T> try_recv() {
        if (!st_) return std::nullopt;
        std::optional<T> out;
        detail::WaitNodePtr wake;
        {
            std::lock_guard lk(st_->mutex);
            if (st_->queue.empty()) return std::nullopt;
            out.emplace(std::move(st_->queue.front()));
            st_->queue.pop_front();
            if (!st_->send_waiters.empty()) {
                wake = std::move(st_->send_waiters.front());
                st_->send_waiters.pop_front();
            }
        }
        if (wake) wake->complete({}, detail::Resume::Here);
        return out;
    }

    // Waits until a value is queued (true: try_recv will return it) or every
    // sender is gone with nothing queued (false). Takes nothing, so it is safe
    // to race in first_of.
    Task<bool> ready() {
        auto st = st_;
        if (!st) co_return false;
        auto now = [&st] { return is_ready(*st); };
        auto cs = co_await boost::asio::this_coro::cancellation_state;
        if (!detail::ready_now(cs, *st, now)) co_await detail::async_wait(st, &st->recv_waiters, 0, now);
        co_return has_value(*st);
    }

    // Without waiting: std::nullopt when ready() would wait, else what it
    // would return (true: a value is queued; false: the channel has ended).
    std::optional<bool> poll_ready() const {
        if (!st_) return false;
        std::lock_guard lk(st_->mutex);
        if (!st_->queue.empty()) return true;
        if (st_->senders == 0) return false;
        return std::nullopt;
    }

    // The readiness of ready(), for wait_either.
    ReadySource ready_source() const {
        if (!st_) return {};
        auto* st = st_.get();
        return {st_, &st_->recv_waiters, [st] { return is_ready(*st); }};
    }

    // Closes the channel now, as dropping the receiver does.
    void close() {
        if (!st_) return;
        std::deque<T> dropped;
        std::vector<detail::WaitNodePtr> wake;
        {
            std::lock_guard lk(st_->mutex);
            st_->receiver_alive = false;
            dropped.swap(st_->queue);
            detail::take_all(st_->send_waiters, wake);
        }
        detail::complete_all(wake);
        st_.reset();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) {}

    // What ready() waits for; called under st.mutex.
    static bool is_ready(const detail::ChannelState<T>& st) { return !st.queue.empty() || st.senders == 0; }

    static bool has_value(detail::ChannelState<T>& st) {
        std::lock_guard lk(st.mutex);
        return !st.queue.empty();
    }

    std::shared_ptr<detail::ChannelState<T>> st_;
};

// A channel holding at most capacity values (0 is taken as 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto st = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(st), Receiver<T>(st)};
}

}  // namespace tallyvane::rt
