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
    asio::post(st_->strand, [st = st_] {
        // On the task's strand: the task is suspended (or finished) here.
        if (!st->done.load()) st->signal.emit(asio::cancellation_type::terminal);
    });
}

bool TaskHandle::done() const { return st_ && st_->done.load(); }

bool TaskHandle::wait_done(std::chrono::milliseconds timeout) const {
    if (!st_) return false;
    std::unique_lock lk(st_->mutex);
    return st_->cv.wait_for(lk, timeout, [&] { return st_->done.load(); });
}

TaskHandle spawn(Task<void> task) { return spawn(executor(), std::move(task)); }

TaskHandle spawn(boost::asio::any_io_executor ex, Task<void> task) {
    auto st = std::make_shared<TaskHandle::State>();
    st->strand = asio::make_strand(ex);
    asio::co_spawn(st->strand, std::move(task),
                   asio::bind_cancellation_slot(st->signal.slot(), [st](std::exception_ptr e) {
                       if (e) {
                           try {
                               std::rethrow_exception(e);
                           } catch (const boost::system::system_error& err) {
                               if (err.code() != asio::error::operation_aborted)
                                   log::get(log::kGuiTarget)->error("Task ended by an exception: {}", err.what());
                           } catch (const std::exception& err) {
                               log::get(log::kGuiTarget)->error("Task ended by an exception: {}", err.what());
                           } catch (...) {
                               log::get(log::kGuiTarget)->error("Task ended by an exception");
                           }
                       }
                       {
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

void cancel_waiter(const std::weak_ptr<SyncState>& ws, const std::weak_ptr<WaitNode>& wn, WaitList* list) {
    auto st = ws.lock();
    auto node = wn.lock();
    if (!st || !node) return;
    std::vector<WaitNodePtr> wake;
    {
        std::lock_guard lk(st->mutex);
        auto it = std::find(list->begin(), list->end(), node);
        if (it == list->end()) return;
        list->erase(it);
        st->on_waiter_cancelled(wake);
    }
    node->complete(asio::error::operation_aborted);
    complete_all(wake);
}

bool pick_second_at_random() {
    thread_local std::minstd_rand gen{std::random_device{}()};
    return (gen() & 1u) != 0;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Watched boolean

WatchReceiver::WatchReceiver(std::shared_ptr<detail::WatchState> st) : st_(std::move(st)) {
    std::lock_guard lk(st_->mutex);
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
            if (!st->sender_alive) co_return false;
        }
        co_await detail::async_wait(st, &st->waiters, 0,
                                    [&] { return st->version != seen_ || !st->sender_alive; });
    }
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
        wake.assign(st_->waiters.begin(), st_->waiters.end());
        st_->waiters.clear();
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
        wake.assign(st_->waiters.begin(), st_->waiters.end());
        st_->waiters.clear();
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
    bool permit = false;
    detail::WaitList waiters;  // oldest first
};

Notify::Notify() : st_(std::make_shared<State>()) {}

void Notify::notify_one() {
    detail::WaitNodePtr next;
    {
        std::lock_guard lk(st_->mutex);
        if (st_->waiters.empty()) {
            st_->permit = true;
        } else {
            next = std::move(st_->waiters.front());
            st_->waiters.pop_front();
        }
    }
    if (next) next->complete({});
}

Task<void> Notify::notified() {
    auto st = st_;
    co_await detail::async_wait(st, &st->waiters, 0, [&st] {
        if (!st->permit) return false;
        st->permit = false;
        return true;
    });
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
        if (g_clock == st_) g_clock.reset();
    }
    std::vector<detail::WaitNodePtr> wake;
    {
        std::lock_guard lk(st_->mutex);
        wake.assign(st_->sleepers.begin(), st_->sleepers.end());
        st_->sleepers.clear();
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
