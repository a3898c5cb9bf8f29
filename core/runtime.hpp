// The async run time: one shared multi-threaded pool on Boost.Asio with C++20
// coroutines, and the primitives the tasks share: bounded multi-producer
// channels, a watched boolean, a change notification that keeps at most one
// pending signal, async mutexes and readers-writer locks, sleeps, a race of
// two waits and a select over two channels.
//
// Every waiting operation here suspends the calling task, never a thread, and
// honours cancellation: when a task is aborted (TaskHandle::abort) the wait it
// is suspended in ends with boost::asio::error::operation_aborted, thrown as
// boost::system::system_error, so the task unwinds and releases everything it
// holds (a value it was trying to send, a Sender copy, a lock guard).
//
// Time: all waiting on time goes through rt::sleep. Components that pause take
// the duration as a parameter or in an options struct (defaulting to the
// production value), so tests can pass short values; or a test installs a
// ManualClock, after which rt::sleep waits on virtual time that the test moves
// on with ManualClock::advance, with no real waiting at all.
//
// Pitfalls with g++ 12 coroutines:
// - A braced aggregate temporary inside a co_await expression is destroyed
//   twice (heap corruption): `co_await tx.send(Config{"a", b})` crashes.
//   Build the value in a named local first, then `co_await tx.send(std::move(v))`.
//   The same holds for a lambda written in the co_await expression, and for a
//   default argument of class type (`Options options = {}`) of a coroutine
//   awaited there: give such a coroutine an overload without the argument.
// - A coroutine lambda must not capture: its captures live in the closure,
//   which is gone once the lambda's call has returned the task. Pass the
//   state as parameters instead.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "types/result.hpp"

namespace tallyvane::rt {

template <class T>
using Task = boost::asio::awaitable<T>;

// The one shared pool: one worker thread per CPU core, created on first use,
// living for the whole process.
boost::asio::any_io_executor executor();

// ---------------------------------------------------------------------------
// Tasks

// Handle of a spawned task. Dropping the handle detaches the task (it keeps
// running). Copies refer to the same task.
class TaskHandle {
public:
    TaskHandle() = default;

    // Asks the task to stop: the wait it is suspended in (or its next one)
    // ends with operation_aborted and the task unwinds. Thread-safe; does
    // nothing on an empty handle or a finished task.
    void abort() const;

    // True once the task's body has returned, thrown or been cancelled.
    bool done() const;

    // Blocks the calling thread until done() or the timeout; returns done().
    // For tests and outside threads only: never call it on a pool thread.
    bool wait_done(std::chrono::milliseconds timeout) const;

    struct State;

private:
    friend TaskHandle spawn(boost::asio::any_io_executor ex, Task<void> task);
    explicit TaskHandle(std::shared_ptr<State> st) : st_(std::move(st)) {}
    std::shared_ptr<State> st_;
};

// A strand on ex whose own scheduling stays on the thread at hand: handlers
// queued behind the running one (by itself or by other threads) run next on
// the same thread, and I/O completions on the thread that received them,
// without waking another worker. A post() to it still goes to any free
// worker. Tasks and connections each run on one.
boost::asio::strand<boost::asio::any_io_executor> make_task_strand(const boost::asio::any_io_executor& ex);

// Starts the task on the shared pool (or on ex). Each task runs on a strand
// of its own: it may move between worker threads at each wait, but never runs
// on two at once. An exception other than cancellation that escapes the task
// is logged at ERROR and ends it.
TaskHandle spawn(Task<void> task);
TaskHandle spawn(boost::asio::any_io_executor ex, Task<void> task);

// Suspends the task for d (or, with a ManualClock installed, until virtual
// time has moved on by d). d <= 0 completes at once.
Task<void> sleep(std::chrono::steady_clock::duration d);

template <class T>
using ValueOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

template <class T>
Task<std::optional<ValueOf<T>>> wrap_value(Task<T> t) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        co_return std::optional<std::monostate>(std::in_place);
    } else {
        co_return std::optional<T>(co_await std::move(t));
    }
}

}  // namespace detail

// Runs the task on the pool and blocks the calling thread until it ends,
// returning its value or rethrowing its exception. For tests and start-up code
// outside the pool: never call it on a pool thread.
template <class T>
T block_on(Task<T> task) {
    std::promise<ValueOf<T>> promise;
    auto future = promise.get_future();
    boost::asio::co_spawn(make_task_strand(executor()), detail::wrap_value(std::move(task)),
                          [&promise](std::exception_ptr e, std::optional<ValueOf<T>> v) {
                              if (e)
                                  promise.set_exception(e);
                              else
                                  promise.set_value(std::move(*v));
                          });
    if constexpr (std::is_void_v<T>) {
        future.get();
    } else {
        return future.get();
    }
}

// ---------------------------------------------------------------------------
// Racing two waits

enum class Order {
    Fixed,   // when both have completed, the first wins
    Random,  // when both have completed, either may win (chosen at random)
};

namespace detail {
bool pick_second_at_random();
}

// Runs a and b together on the calling task's strand and returns the result
// of the one that completed first; the other is cancelled and awaited before
// first_of returns. Both start in argument order, so a wait that is ready at
// once completes before the other has had a chance to.
//
// When both completed (the loser finished before its cancellation reached
// it), Order decides, and the loser's result is DISCARDED. So race only waits
// whose result may be dropped: readiness waits (Receiver::ready,
// WatchReceiver::changed, sleep) and then take the value synchronously (e.g.
// Receiver::try_recv) after first_of has returned. Never race Receiver::recv
// or Notify::notified: their value or stored signal could be lost.
//
// An exception is only rethrown when neither completed normally (e.g. the
// calling task itself was cancelled): the one of the first to complete.
template <class A, class B>
Task<std::variant<ValueOf<A>, ValueOf<B>>> first_of(Task<A> a, Task<B> b, Order order = Order::Fixed) {
    namespace asio = boost::asio;
    using R = std::variant<ValueOf<A>, ValueOf<B>>;
    auto ex = co_await asio::this_coro::executor;
    auto [completion, ea, ra, eb, rb] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, detail::wrap_value(std::move(a)), asio::deferred),
            asio::co_spawn(ex, detail::wrap_value(std::move(b)), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    const bool a_ok = !ea && ra.has_value();
    const bool b_ok = !eb && rb.has_value();
    if (a_ok && b_ok) {
        if (order == Order::Random && detail::pick_second_at_random())
            co_return R(std::in_place_index<1>, std::move(*rb));
        co_return R(std::in_place_index<0>, std::move(*ra));
    }
    if (a_ok) co_return R(std::in_place_index<0>, std::move(*ra));
    if (b_ok) co_return R(std::in_place_index<1>, std::move(*rb));
    std::rethrow_exception(completion[0] == 0 ? ea : eb);
}

// ---------------------------------------------------------------------------
// Wait machinery shared by the primitives

namespace detail {

// Where a woken task resumes.
enum class Resume {
    // Queued for any free worker of the pool.
    Anywhere,
    // Called on a pool thread: on that thread, once the handler running there
    // returns, with no wake-up of another worker. For wakers that suspend
    // soon after without blocking (a value handed from one task to the next).
    // Called from any other thread: as Anywhere.
    Here,
};

// One suspended task in a wait list.
class WaitNode {
public:
    virtual ~WaitNode() = default;
    // Resumes the task (on its own executor) with ec. Called exactly once, by
    // whoever removed the node from its list, without the list's lock held.
    virtual void complete(boost::system::error_code ec, Resume how) = 0;
    std::int64_t key = 0;  // per-primitive data: reader/writer, deadline
};
using WaitNodePtr = std::shared_ptr<WaitNode>;
using WaitList = std::list<WaitNodePtr>;

// Shared state of a primitive: the lock that guards its data and wait lists.
struct SyncState {
    virtual ~SyncState() = default;
    // Called under mutex after a waiter was removed by cancellation; may hand
    // out what that waiter held back (readers queued behind a writer).
    virtual void on_waiter_cancelled(std::vector<WaitNodePtr>& wake) { (void)wake; }
    std::mutex mutex;
};

// Moves every node of list into out, oldest first; called under the list's lock.
inline void take_all(WaitList& list, std::vector<WaitNodePtr>& out) {
    out.assign(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    list.clear();
}

inline void complete_all(std::vector<WaitNodePtr>& nodes, Resume how = Resume::Anywhere) {
    for (auto& n : nodes) n->complete({}, how);
    nodes.clear();
}

// Removes node from its list and resumes it with operation_aborted; nothing
// when it was already taken out (it is being resumed normally then).
void cancel_waiter(const std::weak_ptr<SyncState>& ws, const std::weak_ptr<WaitNode>& wn, WaitList* list);

template <class Handler>
class HandlerNode final : public WaitNode {
public:
    HandlerNode(Handler h, const boost::asio::any_io_executor& fallback)
        : handler_(std::move(h)),
          ex_(boost::asio::get_associated_executor(handler_, fallback)),
          work_(boost::asio::prefer(ex_, boost::asio::execution::outstanding_work.tracked)) {}

    boost::asio::cancellation_slot slot() { return boost::asio::get_associated_cancellation_slot(handler_); }

    void complete(boost::system::error_code ec, Resume how) override {
        auto ex = ex_;
        auto resume = [h = std::move(handler_), work = std::move(work_), ec]() mutable {
            // Runs on the task's strand, where cancellation is emitted too.
            boost::asio::get_associated_cancellation_slot(h).clear();
            std::move(h)(ec);
        };
        if (how == Resume::Here) boost::asio::defer(ex, std::move(resume));
        else boost::asio::post(ex, std::move(resume));
    }

private:
    Handler handler_;
    boost::asio::any_io_executor ex_;
    boost::asio::any_io_executor work_;
};

// Suspends the calling task on list until a notifier completes it. try_now()
// runs under st->mutex first: when it returns true the wait completes at once
// (try_now may take what it waits for, e.g. the lock; given a std::int64_t&
// it may set the node's key under the lock). Throws
// operation_aborted when cancelled while waiting.
template <class TryNow>
auto async_wait(std::shared_ptr<SyncState> st, WaitList* list, std::int64_t key, TryNow try_now) {
    namespace asio = boost::asio;
    return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
        [st = std::move(st), list, key, try_now = std::move(try_now)](auto handler) mutable {
            using H = std::decay_t<decltype(handler)>;
            auto node = std::make_shared<HandlerNode<H>>(std::move(handler), executor());
            node->key = key;
            std::unique_lock lk(st->mutex);
            bool now;
            if constexpr (std::is_invocable_v<TryNow&, std::int64_t&>)
                now = try_now(node->key);  // may set the key under the lock
            else
                now = try_now();
            if (now) {
                lk.unlock();
                node->complete({}, Resume::Here);  // this task, which is suspending
                return;
            }
            auto slot = node->slot();
            if (slot.is_connected()) {
                slot.assign([ws = std::weak_ptr<SyncState>(st), wn = std::weak_ptr<WaitNode>(node),
                             list](asio::cancellation_type_t type) {
                    if (type != asio::cancellation_type::none) cancel_waiter(ws, wn, list);
                });
            }
            list->push_back(std::move(node));
        },
        asio::use_awaitable);
}

// Ready waits completed in a row on this thread without suspending. When
// the budget is used up the next ready wait takes the suspending path once,
// so that what is queued behind the task on its strand (an abort, another
// handler) gets its turn even while every wait of the task is ready.
inline constexpr unsigned kFastPathBudget = 32;
bool fast_path_allowed();

// The fast path of a wait: when the calling task is not being cancelled and
// the budget allows, runs try_now under st.mutex and returns its answer
// (true: the wait is over without suspending). False means: take the
// suspending path (async_wait), which also reports a pending cancellation.
template <class TryNow>
bool ready_now(const boost::asio::cancellation_state& cs, SyncState& st, TryNow& try_now) {
    if (cs.cancelled() != boost::asio::cancellation_type::none) return false;
    if (!fast_path_allowed()) return false;
    std::lock_guard lk(st.mutex);
    return try_now();
}

// A wait that takes nothing: the primitive's state, its list of waiting
// tasks and the check that the wait would complete at once (run under the
// state's mutex). Everything that makes the check true completes the list.
struct ReadySource {
    std::shared_ptr<SyncState> st;
    WaitList* list = nullptr;
    std::function<bool()> ready;
};

// Suspends the calling task until a or b is ready; completes with the index
// of the one that woke it. Throws operation_aborted when cancelled.
Task<std::size_t> wait_either(ReadySource a, ReadySource b);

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

// ---------------------------------------------------------------------------
// Bounded multi-producer channel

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
                case Push::Done:
                    co_return Result<void>{};
                case Push::Closed:
                    co_return make_error("channel closed");
                case Push::Full:
                    break;
            }
            co_await detail::async_wait(st, &st->send_waiters, 0, [&st] {
                return !st->receiver_alive || st->queue.size() < st->capacity;
            });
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
    detail::ReadySource ready_source() const {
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

// ---------------------------------------------------------------------------
// Watched boolean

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
    detail::ReadySource ready_source() const;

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

// ---------------------------------------------------------------------------
// Change notification keeping at most one pending signal

class Notify {
public:
    Notify();
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;

    // Wakes the oldest waiting task; when none waits, stores one signal
    // (signals given while one is stored merge into it). Never waits.
    void notify_one();
    // Completes at once, consuming it, when a signal is stored; else when the
    // next signal arrives. Do not race it in first_of (a signal could be lost).
    Task<void> notified();

    struct State;

private:
    std::shared_ptr<State> st_;
};

// ---------------------------------------------------------------------------
// Async mutex over a value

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

// ---------------------------------------------------------------------------
// Async readers-writer lock over a value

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

// ---------------------------------------------------------------------------
// Waiting for the first of two readiness waits

// Completes with 0 once a would complete at once, or with 1 for b. a and b
// are readiness waits that take nothing (Receiver::ready,
// WatchReceiver::changed, ws::Connection::ready): see their ready_source().
// When both are ready already, Order decides as in first_of. Unlike first_of
// it starts no tasks: when one is ready it completes without suspending, and
// otherwise the caller waits on both lists at once. Take the value
// afterwards (try_recv, changed(), try_next). Throws operation_aborted when
// the calling task is cancelled.
template <class A, class B>
Task<std::size_t> first_ready(const A& a, const B& b, Order order = Order::Fixed) {
    detail::ReadySource sa = a.ready_source();
    detail::ReadySource sb = b.ready_source();
    auto cs = co_await boost::asio::this_coro::cancellation_state;
    if (cs.cancelled() == boost::asio::cancellation_type::none && detail::fast_path_allowed()) {
        const auto is_ready = [](detail::ReadySource& s) {
            if (!s.st) return true;  // an empty source never waits
            std::lock_guard lk(s.st->mutex);
            return s.ready();
        };
        const bool second_first = order == Order::Random && detail::pick_second_at_random();
        if (second_first) {
            if (is_ready(sb)) co_return 1;
            if (is_ready(sa)) co_return 0;
        } else {
            if (is_ready(sa)) co_return 0;
            if (is_ready(sb)) co_return 1;
        }
    }
    auto which = co_await detail::wait_either(std::move(sa), std::move(sb));
    co_return which;
}

// ---------------------------------------------------------------------------
// Taking from the first of two channels

// Which of the two receivers of select() was ready.
enum class Side { First, Second };

// What select() found: the side that was ready and, on that side, the value
// taken from it, or nothing when that channel has ended (every sender gone
// and nothing left queued). The other side's member is always empty.
template <class A, class B>
struct Selected {
    Side side = Side::First;
    std::optional<A> first;
    std::optional<B> second;
};

// Waits until one of two channels has a value or has ended, and takes that
// value. A value already queued is taken at once without suspending, looking
// at a first (or, with Order::Random, at either first, chosen at random);
// otherwise the task waits on both at once (first_ready), and when both turn
// ready together Order decides as in first_of. Nothing is taken from the side
// not chosen, so no value is lost. A side that has ended is reported each
// time it is chosen: wait on the other one alone from then on (recv()).
// Throws operation_aborted when the task is cancelled while it waits.
template <class A, class B>
Task<Selected<A, B>> select(Receiver<A>& a, Receiver<B>& b, Order order = Order::Fixed) {
    using R = Selected<A, B>;
    const auto from_a = [](std::optional<A> value) {
        R r;
        r.side = Side::First;
        r.first = std::move(value);
        return r;
    };
    const auto from_b = [](std::optional<B> value) {
        R r;
        r.side = Side::Second;
        r.second = std::move(value);
        return r;
    };
    if (order == Order::Random && detail::pick_second_at_random()) {
        if (auto v = b.try_recv()) co_return from_b(std::move(v));
        if (auto v = a.try_recv()) co_return from_a(std::move(v));
    } else {
        if (auto v = a.try_recv()) co_return from_a(std::move(v));
        if (auto v = b.try_recv()) co_return from_b(std::move(v));
    }
    for (;;) {
        if (co_await first_ready(a, b, order) == 0) {
            if (auto v = a.try_recv()) co_return from_a(std::move(v));
            if (a.poll_ready() == std::optional<bool>(false)) co_return from_a(std::nullopt);
        } else {
            if (auto v = b.try_recv()) co_return from_b(std::move(v));
            if (b.poll_ready() == std::optional<bool>(false)) co_return from_b(std::nullopt);
        }
        // What woke the wait was taken meanwhile (only possible with a
        // second reader of the channel): wait again.
    }
}

// ---------------------------------------------------------------------------
// Virtual time for tests

// While an instance exists, rt::sleep waits on this clock's virtual time
// instead of the real clock: a sleep of d started at virtual time t ends when
// advance() has moved the time to t + d or beyond. One instance at a time.
// Destroying it ends every sleep still pending (as if time had run out).
class ManualClock {
public:
    ManualClock();
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    // Moves virtual time on by d and ends the sleeps that are due.
    void advance(std::chrono::steady_clock::duration d);
    // Virtual time since the clock was made.
    std::chrono::steady_clock::duration now() const;
    // Number of tasks sleeping on the clock now.
    std::size_t sleepers() const;
    // Blocks the calling (test) thread until at least n tasks sleep on the
    // clock, or the real timeout passes; returns whether they do.
    bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct State;

private:
    std::shared_ptr<State> st_;
};

}  // namespace tallyvane::rt
