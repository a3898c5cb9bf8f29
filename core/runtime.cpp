/*
 * Implements the run time: the shared worker pool, tasks spawned on strands with a handle to abort
 * or await them, and the waiting machinery behind the watched boolean, Notify and sleep. Each
 * primitive keeps its waiting tasks as nodes in lists of a SyncState; a state change happens under
 * that state's mutex, the nodes to wake are moved into a local vector, and they are completed only
 * after unlocking. wait_either waits on two such lists through proxy nodes and completes the task
 * once, for whichever list fires first.
 */
#include "core/runtime.hpp"

#include <atomic>
#include <condition_variable>
#include <random>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

#include "core/log.hpp"

namespace tallyvane::rt {

namespace asio = boost::asio;

// Function-local static, so concurrent first calls still build one pool; hardware_concurrency()
// may report 0, hence the floor of one worker.
boost::asio::any_io_executor executor() {
    // Never destroyed: tasks may still run while static objects are torn
    // down at exit, and the pool lives for the whole process anyway.
    static asio::thread_pool* pool = [] {
        unsigned n = std::thread::hardware_concurrency();
        return new asio::thread_pool(n == 0 ? 1 : n);
    }();
    return pool->get_executor();
}

// ---------------------------------------------------------------------------
// Tasks

struct TaskHandle::State {
    asio::any_io_executor strand;
    asio::cancellation_signal signal;  // used on the strand only
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable cv;
};

void TaskHandle::abort() const {
    if (!st_ || st_->done.load()) return;
    // The check above only saves a post: the task can finish before this handler runs, so done is
    // checked again on the strand, where the signal is also emitted.
    asio::post(st_->strand, [st = st_] {
        // On the task's strand: the task is suspended (or finished) here.
        if (!st->done.load()) st->signal.emit(asio::cancellation_type::terminal);
    });
}

bool TaskHandle::done() const { return st_ && st_->done.load(); }

bool TaskHandle::wait_done(std::chrono::milliseconds timeout) const {
    // An empty handle returns false at once; a zero timeout just reports the current state.
    if (!st_) return false;
    std::unique_lock lk(st_->mutex);
    return st_->cv.wait_for(lk, timeout, [&] { return st_->done.load(); });
}

asio::strand<asio::any_io_executor> make_task_strand(const asio::any_io_executor& ex) {
    // The strand schedules itself on its inner executor with the inner
    // executor's properties; post() still asks for a fork explicitly.
    return asio::make_strand(asio::prefer(ex, asio::execution::relationship.continuation));
}

TaskHandle spawn(Task<void> task) { return spawn(executor(), std::move(task)); }

TaskHandle spawn(boost::asio::any_io_executor ex, Task<void> task) {
    // Shared with the completion handler, so the state lives on after the handle is dropped.
    auto st = std::make_shared<TaskHandle::State>();
    st->strand = make_task_strand(ex);
    asio::co_spawn(st->strand, std::move(task),
                   asio::bind_cancellation_slot(st->signal.slot(), [st](std::exception_ptr e) {
                       if (e) {
                           try {
                               std::rethrow_exception(e);
                           } catch (const boost::system::system_error& err) {
                               // Cancellation is how an aborted task ends, so it is not logged;
                               // any other exception is.
                               if (err.code() != asio::error::operation_aborted)
                                   log::get(log::kGuiTarget)->error("Task ended by an exception: {}", err.what());
                           } catch (const std::exception& err) {
                               log::get(log::kGuiTarget)->error("Task ended by an exception: {}", err.what());
                           } catch (...) {
                               log::get(log::kGuiTarget)->error("Task ended by an exception");
                           }
                       }
                       {
                           // Stored under the mutex although atomic, so a wait_done() between its
                           // predicate check and going to sleep cannot miss the notify_all below;
                           // done is set whether the task returned, threw or was cancelled.
                           std::lock_guard lk(st->mutex);
                           st->done.store(true);
                       }
                       st->cv.notify_all();
                   }));
    return TaskHandle(std::move(st));
}

// ---------------------------------------------------------------------------
// Wait machinery

namespace detail {

// Weak pointers, so a pending cancellation keeps neither the state nor the node alive; if either
// is gone there is nothing to cancel.
void cancel_waiter(const std::weak_ptr<SyncState>& ws, const std::weak_ptr<WaitNode>& wn, WaitList* list) {
    auto st = ws.lock();
    auto node = wn.lock();
    if (!st || !node) return;
    std::vector<WaitNodePtr> wake;
    {
        std::lock_guard lk(st->mutex);
        auto it = std::find(list->begin(), list->end(), node);
        // Already taken out of the list by whoever will complete it, so it is left alone and each
        // node is completed once.
        if (it == list->end()) return;
        list->erase(it);
        st->on_waiter_cancelled(wake);
    }
    // Both completions run after unlocking, so no handler runs while the state's mutex is held.
    node->complete(asio::error::operation_aborted, Resume::Anywhere);
    complete_all(wake);
}

bool fast_path_allowed() {
    thread_local unsigned in_a_row = 0;
    // Per-thread count: with a budget of N, N-1 calls in a row return true and the Nth returns
    // false and restarts the count; a budget of 1 or less refuses every call.
    if (++in_a_row < kFastPathBudget) return true;
    in_a_row = 0;
    return false;
}

namespace {

// One task waiting on two lists at once: a proxy node in each list, and the
// task's own node, completed once by whichever proxy (or the cancellation)
// comes first. The other proxy is then taken out of its list.
struct EitherWait {
    // The first fire() to flip this wins; every later one, from the other proxy or a late
    // cancellation, returns at once.
    std::atomic<bool> fired{false};
    std::size_t index = 0;
    WaitNodePtr task;  // the waiting task's node
    ReadySource src[2];
    std::weak_ptr<WaitNode> proxy[2];

    // Takes each list's mutex in turn, so it must be called with none of them held, as
    // either_wait_op and the wakers here do.
    void fire(std::size_t i, boost::system::error_code ec, Resume how) {
        if (fired.exchange(true)) return;
        index = i;
        for (std::size_t k = 0; k < 2; ++k) {
            if (!src[k].st) continue;
            std::lock_guard lk(src[k].st->mutex);  // guards proxy[k] too
            auto p = proxy[k].lock();
            if (!p) continue;
            auto it = std::find(src[k].list->begin(), src[k].list->end(), p);
            if (it != src[k].list->end()) src[k].list->erase(it);
        }
        auto node = std::move(task);
        node->complete(ec, how);
    }
};

class EitherProxy final : public WaitNode {
public:
    EitherProxy(std::weak_ptr<EitherWait> w, std::size_t i) : w_(std::move(w)), i_(i) {}
    void complete(boost::system::error_code ec, Resume how) override {
        // Weak: once the wait is over and its owner gone, completing a leftover proxy does
        // nothing.
        if (auto w = w_.lock()) w->fire(i_, ec, how);
    }

private:
    std::weak_ptr<EitherWait> w_;
    std::size_t i_;
};

// The suspending wait of wait_either. A plain function, so that the
// initiation (which owns a shared pointer) is no temporary inside a co_await
// expression of a coroutine (see the g++ 12 notes in runtime.hpp).
auto either_wait_op(std::shared_ptr<EitherWait> w) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
        [w](auto handler) {
            using H = std::decay_t<decltype(handler)>;
            auto node = std::make_shared<HandlerNode<H>>(std::move(handler), executor());
            auto slot = node->slot();
            // Set before any source can fire, because fire() moves this node out and completes it.
            w->task = node;
            // Registered before the lists can fire it, so that a cancellation
            // always finds it.
            if (slot.is_connected()) {
                slot.assign([ww = std::weak_ptr<EitherWait>(w)](asio::cancellation_type_t type) {
                    if (type == asio::cancellation_type::none) return;
                    if (auto w = ww.lock()) w->fire(0, asio::error::operation_aborted, Resume::Anywhere);
                });
            }
            // Example: first source not ready and second ready: a proxy is registered in the first
            // list, then fire(1) removes it and the task resumes with index 1.
            for (std::size_t i = 0; i < 2; ++i) {
                auto& s = w->src[i];
                if (!s.st) {
                    w->fire(i, {}, Resume::Here);  // this task, which is suspending
                    return;
                }
                auto proxy = std::make_shared<EitherProxy>(w, i);
                std::unique_lock lk(s.st->mutex);
                // Fired by the other list already: its removal pass has been
                // here (or finds nothing), so registering would leave a stale node.
                if (w->fired.load()) return;
                // Readiness is checked and the proxy registered under one lock, so a waker cannot
                // change the state in between and leave the proxy unwoken.
                if (s.ready()) {
                    lk.unlock();
                    w->fire(i, {}, Resume::Here);  // this task, which is suspending
                    return;
                }
                w->proxy[i] = proxy;
                s.list->push_back(std::move(proxy));
            }
        },
        asio::use_awaitable);
}

}  // namespace

Task<std::size_t> wait_either(ReadySource a, ReadySource b) {
    auto w = std::make_shared<EitherWait>();
    w->src[0] = std::move(a);
    w->src[1] = std::move(b);
    // After initiation, the frame's w is the only strong owner of the EitherWait (proxies and the
    // cancellation hold it weakly), so index is still readable after resuming.
    auto op = either_wait_op(w);
    co_await std::move(op);
    co_return w->index;
}

bool pick_second_at_random() {
    // One generator per thread, seeded once, so no locking is needed; the lowest bit picks the
    // side.
    thread_local std::minstd_rand gen{std::random_device{}()};
    return (gen() & 1u) != 0;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Watched boolean

WatchReceiver::WatchReceiver(std::shared_ptr<detail::WatchState> st) : st_(std::move(st)) {
    std::lock_guard lk(st_->mutex);
    // A receiver made now has already seen the current version, so changed() waits for the next
    // send.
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
            if (st->version != seen_) {
                seen_ = st->version;
                co_return true;
            }
            // Checked after the version, so a value sent just before the sender closed is still
            // reported as true first.
            if (!st->sender_alive) co_return false;
        }
        co_await detail::async_wait(st, &st->waiters, 0, [&] { return unseen_or_ended(*st, seen_); });
    }
}

bool WatchReceiver::unseen_or_ended(const detail::WatchState& st, std::uint64_t seen) {
    return st.version != seen || !st.sender_alive;
}

detail::ReadySource WatchReceiver::ready_source() const {
    auto* st = st_.get();
    const std::uint64_t* seen = &seen_;
    // The ReadySource's copy of st_ keeps the state alive, but seen_ lives in this receiver, read
    // through a raw pointer.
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
        // Bumped even for an unchanged value, so every receiver sees one more change.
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
        // Every waiter wakes; one with nothing unseen then gets false from changed().
        detail::take_all(st_->waiters, wake);
    }
    detail::complete_all(wake);
    st_.reset();
}

std::pair<WatchSender, WatchReceiver> make_watch(bool initial) {
    auto st = std::make_shared<detail::WatchState>(initial);
    return {WatchSender(st), WatchReceiver(st)};
}

// ---------------------------------------------------------------------------
// Notify

struct Notify::State final : detail::SyncState {
    // At most one stored wake-up: notify_one() calls with nobody waiting collapse into this single
    // permit.
    bool permit = false;
    detail::WaitList waiters;  // oldest first
};

Notify::Notify() : st_(std::make_shared<State>()) {}

void Notify::notify_one() {
    detail::WaitNodePtr next;
    {
        std::lock_guard lk(st_->mutex);
        // Example: two notify_one() calls with no waiter leave one permit; of two later notified()
        // calls, the first takes it and the second waits.
        if (st_->waiters.empty()) {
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
    // Consumes the permit when present; the same predicate serves the immediate check and the
    // registered wait.
    auto take = [&st] {
        if (!st->permit) return false;
        st->permit = false;
        return true;
    };
    auto cs = co_await asio::this_coro::cancellation_state;
    if (!detail::ready_now(cs, *st, take)) co_await detail::async_wait(st, &st->waiters, 0, take);
}

// ---------------------------------------------------------------------------
// Time

struct ManualClock::State final : detail::SyncState {
    std::chrono::steady_clock::duration now{0};
    detail::WaitList sleepers;  // key = deadline in ticks of virtual time
};

namespace {

std::mutex g_clock_mutex;
std::shared_ptr<ManualClock::State> g_clock;

// Returns a copy, so a sleep keeps the state alive even if the clock is destroyed while it waits.
std::shared_ptr<ManualClock::State> installed_clock() {
    std::lock_guard lk(g_clock_mutex);
    return g_clock;
}

}  // namespace

Task<void> sleep(std::chrono::steady_clock::duration d) {
    if (auto clock = installed_clock()) {
        co_await detail::async_wait(clock, &clock->sleepers, 0, [&](std::int64_t& deadline) {
            // Under the clock's lock: the deadline and the registration see
            // the same virtual time.
            deadline = (clock->now + d).count();
            // A non-positive d reports ready at once, which is how a sleep of d <= 0 ends without
            // waiting.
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
        // Left installed when a later clock has already taken its place.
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
        // Example: a sleep of 2 s started at virtual 0 has key 2 s; advance(1 s) keeps it, and a
        // second advance(1 s) wakes it since 2 <= 2.
        st_->now += d;
        const auto now = st_->now.count();
        for (auto it = st_->sleepers.begin(); it != st_->sleepers.end();) {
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

// Polls every real millisecond instead of waiting on a signal; n = 0 returns true at once.
bool ManualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (sleepers() >= n) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace tallyvane::rt
