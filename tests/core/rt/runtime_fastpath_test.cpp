// Waits that are ready complete without suspending the task (no trip through
// its strand), a pending cancellation still wins over them, a task whose
// waits are all ready can still be aborted, and first_ready waits on two
// sources at once.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "tests/support/abort_wait.hpp"

namespace tallyvane::rt {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Everything one kind of ready wait needs: the primitive, made ready, and
// the wait itself.
struct Primitives {
    AsyncMutex<int> mutex{0};
    AsyncRwLock<int> rw{0};
    Notify notify;
    std::pair<Sender<int>, Receiver<int>> chan = make_channel<int>(4);
    std::pair<Sender<int>, Receiver<int>> other = make_channel<int>(1);
    // A write lock can be had at once: no reader or writer was left behind.
    bool rw_free() {
        return block_on([](AsyncRwLock<int>& rw) -> Task<bool> {
            auto g = co_await rw.write();
            co_return true;
        }(rw));
    }
};

struct ReadyWait {
    const char* name;
    // Makes the next wait ready (without waiting itself).
    std::function<Task<void>(Primitives&)> prepare;
    // The wait, which must complete at once.
    std::function<Task<void>(Primitives&)> wait;
    // After a cancelled wait: the primitive is as prepare left it.
    std::function<bool(Primitives&)> untouched;
};

// Results are named: g++ 12 mishandles temporaries of co_await expressions.
Task<void> lock_and_drop(Primitives& p) { auto g = co_await p.mutex.lock(); }
Task<void> read_and_drop(Primitives& p) { auto g = co_await p.rw.read(); }
Task<void> write_and_drop(Primitives& p) { auto g = co_await p.rw.write(); }
Task<void> take_signal(Primitives& p) { co_await p.notify.notified(); }
Task<void> channel_ready(Primitives& p) {
    auto r = co_await p.chan.second.ready();
    if (r) (void)p.chan.second.try_recv();
}
Task<void> either_ready(Primitives& p) {
    auto i = co_await first_ready(p.other.second, p.chan.second);
    if (i == 1) (void)p.chan.second.try_recv();
}
Task<void> nothing(Primitives&) { co_return; }
Task<void> store_signal(Primitives& p) {
    p.notify.notify_one();
    co_return;
}
Task<void> queue_value(Primitives& p) {
    int v = 1;
    auto r = co_await p.chan.first.send(std::move(v));  // room: never waits
    (void)r;
}

const std::vector<ReadyWait>& ready_waits() {
    static const std::vector<ReadyWait> waits = {
        {"mutex lock", nothing, lock_and_drop, [](Primitives& p) { return p.mutex.try_lock().has_value(); }},
        {"read lock", nothing, read_and_drop, [](Primitives& p) { return p.rw_free(); }},
        {"write lock", nothing, write_and_drop, [](Primitives& p) { return p.rw_free(); }},
        {"stored signal", store_signal, take_signal, [](Primitives&) { return true; }},
        {"queued value", queue_value, channel_ready,
         [](Primitives& p) { return p.chan.second.try_recv() == std::optional<int>(1); }},
        {"first_ready, second source ready", queue_value, either_ready,
         [](Primitives& p) { return p.chan.second.try_recv() == std::optional<int>(1); }},
    };
    return waits;
}

// Runs the ready wait 10 times; each time a handler is queued on the task's
// strand just before. Returns how often that handler had run when the wait
// completed, i.e. how often the wait went through the strand.
Task<int> count_strand_trips(const ReadyWait& w, Primitives& p, int rounds) {
    int trips = 0;
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < rounds; ++i) {
        co_await w.prepare(p);
        auto ran = std::make_shared<bool>(false);
        asio::post(ex, [ran] { *ran = true; });
        co_await w.wait(p);
        if (*ran) ++trips;
        // Let the handler run before the next round.
        co_await asio::post(ex, asio::use_awaitable);
    }
    co_return trips;
}

TEST(RuntimeFastPath, ReadyWaitsCompleteWithoutATripThroughTheStrand) {
    for (const auto& w : ready_waits()) {
        SCOPED_TRACE(w.name);
        Primitives p;
        constexpr int kRounds = 10;
        auto body = count_strand_trips(w, p, kRounds);
        const int trips = block_on(std::move(body));
        // The fairness budget may send one of them through the strand.
        EXPECT_LE(trips, 1);
    }
}

TEST(RuntimeFastPath, WaitsThatAreNotReadyStillSuspend) {
    // The handler queued before a wait that is not ready has run by the time
    // the wait completes: the task was suspended and woken.
    AsyncMutex<int> m(0);
    auto held = m.try_lock();
    ASSERT_TRUE(held);
    std::atomic<bool> ran_before_lock{false};
    auto h = spawn([](AsyncMutex<int>& m, std::atomic<bool>& ran_before_lock) -> Task<void> {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        auto ex = co_await asio::this_coro::executor;
        asio::post(ex, [ran] { *ran = true; });
        auto g = co_await m.lock();
        ran_before_lock = ran->load();
    }(m, ran_before_lock));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(h.done());
    held.reset();
    ASSERT_TRUE(h.wait_done(10s));
    EXPECT_TRUE(ran_before_lock);
    EXPECT_TRUE(m.try_lock().has_value());
}

// Aborts the task while it is between two waits, then lets it make a wait
// that is ready: the pending cancellation must end it there, taking nothing.
TEST(RuntimeFastPath, PendingCancellationWinsOverAReadyWait) {
    for (const auto& w : ready_waits()) {
        SCOPED_TRACE(w.name);
        Primitives p;
        block_on(w.prepare(p));
        std::atomic<bool> started{false};
        std::atomic<bool> go{false};
        std::atomic<bool> completed{false};
        auto h = spawn([](const ReadyWait& w, Primitives& p, std::atomic<bool>& started, std::atomic<bool>& go,
                          std::atomic<bool>& completed) -> Task<void> {
            started = true;
            while (!go.load()) std::this_thread::yield();
            // The abort queued meanwhile is delivered during this yield.
            auto ex = co_await asio::this_coro::executor;
            co_await asio::post(ex, asio::use_awaitable);
            co_await w.wait(p);
            completed = true;
        }(w, p, started, go, completed));
        while (!started.load()) std::this_thread::yield();
        h.abort();
        go = true;
        ASSERT_TRUE(h.wait_done(10s));
        EXPECT_FALSE(completed);
        EXPECT_TRUE(w.untouched(p));
    }
}

TEST(RuntimeFastPath, TaskWhoseWaitsAreAllReadyCanStillBeAborted) {
    AsyncMutex<int> m(0);
    auto [tx, rx] = make_channel<int>(1);
    auto h = spawn([](AsyncMutex<int>& m, Receiver<int>& rx) -> Task<void> {
        for (;;) {
            auto g = co_await m.lock();
            ++*g;
            if (auto v = rx.try_recv()) co_return;  // never sent
        }
    }(m, rx));
    std::this_thread::sleep_for(20ms);
    h.abort();
    ASSERT_TRUE(h.wait_done(10s)) << "the abort must get its turn on the strand";
    auto g = m.try_lock();
    ASSERT_TRUE(g) << "the lock is free after the abort";
    EXPECT_GT(**g, 0);
}

// ---------------------------------------------------------------------------
// first_ready

TEST(RuntimeFirstReady, WakesOnWhicheverSourceBecomesReadyAndTakesNothing) {
    for (int which : {0, 1}) {
        SCOPED_TRACE(which);
        auto [atx, arx] = make_channel<int>(1);
        auto [wtx, wrx] = make_watch(false);
        std::atomic<int> got{-1};
        auto h = spawn([](Receiver<int>& a, WatchReceiver& w, std::atomic<int>& got) -> Task<void> {
            got = static_cast<int>(co_await first_ready(a, w));
        }(arx, wrx, got));
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(h.done()) << "nothing is ready yet";
        if (which == 0) ASSERT_TRUE(block_on(atx.send(7)).ok());
        else wtx.send(true);
        ASSERT_TRUE(h.wait_done(10s));
        EXPECT_EQ(got, which);
        if (which == 0) EXPECT_EQ(arx.try_recv(), std::optional<int>(7)) << "the value stays queued";
        else EXPECT_TRUE(wrx.has_changed()) << "the change stays unseen";
        // The source that did not fire still works for the next waiter.
        if (which == 0) {
            wtx.send(true);
            EXPECT_TRUE(block_on(wrx.changed()));
        } else {
            ASSERT_TRUE(block_on(atx.send(8)).ok());
            EXPECT_EQ(block_on(arx.recv()), 8);
        }
    }
}

TEST(RuntimeFirstReady, EndedSourcesAndOrderWhenBothAreReady) {
    {
        auto [atx, arx] = make_channel<int>(1);
        auto [btx, brx] = make_channel<int>(1);
        { auto gone = std::move(btx); }
        EXPECT_EQ(block_on(first_ready(arx, brx)), 1u) << "an ended channel is ready";
        EXPECT_EQ(brx.poll_ready(), std::optional<bool>(false));
        EXPECT_EQ(arx.poll_ready(), std::nullopt);
    }
    auto [atx, arx] = make_channel<int>(1);
    auto [btx, brx] = make_channel<int>(1);
    ASSERT_TRUE(block_on(atx.send(1)).ok());
    ASSERT_TRUE(block_on(btx.send(2)).ok());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(block_on(first_ready(arx, brx, Order::Fixed)), 0u);
    std::set<std::size_t> seen;
    for (int i = 0; i < 200 && seen.size() < 2; ++i) seen.insert(block_on(first_ready(arx, brx, Order::Random)));
    EXPECT_EQ(seen.size(), 2u) << "Random picks either when both are ready";
}

TEST(RuntimeFirstReady, AbortWhileWaitingOnBothLeavesBothUsable) {
    auto [atx, arx] = make_channel<int>(1);
    auto [btx, brx] = make_channel<int>(1);
    ASSERT_TRUE(test::abort_ends_the_wait([&] { return first_ready(arx, brx); }));
    ASSERT_TRUE(block_on(atx.send(3)).ok());
    ASSERT_TRUE(block_on(btx.send(4)).ok());
    EXPECT_EQ(block_on(arx.recv()), 3);
    EXPECT_EQ(block_on(brx.recv()), 4);
}

TEST(RuntimeFirstReady, ManyWakeUpsFromBothSidesNeverLoseOne) {
    // A producer per channel; the consumer waits with first_ready and takes
    // with try_recv, so every value arrives and nothing waits forever.
    constexpr int kEach = 2000;
    auto [atx, arx] = make_channel<int>(2);
    auto [btx, brx] = make_channel<int>(2);
    auto producer = [](Sender<int> tx) -> Task<void> {
        for (int i = 0; i < kEach; ++i) {
            auto r = co_await tx.send(i);
            if (!r.ok()) co_return;
        }
    };
    auto pa = spawn(producer(std::move(atx)));
    auto pb = spawn(producer(std::move(btx)));
    auto counts = block_on([](Receiver<int>& a, Receiver<int>& b) -> Task<std::pair<int, int>> {
        int na = 0, nb = 0;
        bool a_open = true, b_open = true;
        while (a_open || b_open) {
            if (a_open && b_open) (void)co_await first_ready(a, b, Order::Random);
            else if (a_open) (void)co_await a.ready();
            else (void)co_await b.ready();
            while (auto v = a.try_recv()) EXPECT_EQ(*v, na++);
            while (auto v = b.try_recv()) EXPECT_EQ(*v, nb++);
            if (a.poll_ready() == std::optional<bool>(false)) a_open = false;
            if (b.poll_ready() == std::optional<bool>(false)) b_open = false;
        }
        co_return std::pair<int, int>(na, nb);
    }(arx, brx));
    EXPECT_EQ(counts.first, kEach);
    EXPECT_EQ(counts.second, kEach);
    EXPECT_TRUE(pa.wait_done(10s));
    EXPECT_TRUE(pb.wait_done(10s));
}

}  // namespace
}  // namespace tallyvane::rt
