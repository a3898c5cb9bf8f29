// Watch, notification, async locks, races of two waits and virtual time,
// exercised on the shared multi-threaded pool.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "tests/support/abort_wait.hpp"
#include "tests/support/wait.hpp"

namespace tallyvane::rt {
namespace {

using namespace std::chrono_literals;

// Records events from several tasks in order.
struct Journal {
    std::mutex m;
    std::vector<std::string> items;
    void add(std::string s) {
        std::lock_guard lk(m);
        items.push_back(std::move(s));
    }
    std::vector<std::string> get() {
        std::lock_guard lk(m);
        return items;
    }
};

// ---------------------------------------------------------------------------
// Watch

TEST(RuntimeWatch, ChangedSeesEachNewValueOnceAndEndsWhenTheSenderGoes) {
    auto [tx, rx] = make_watch(false);
    EXPECT_FALSE(rx.borrow());
    EXPECT_FALSE(rx.has_changed()) << "the initial value counts as seen";

    tx.send(true);
    EXPECT_TRUE(rx.has_changed());
    EXPECT_TRUE(rx.borrow());
    EXPECT_TRUE(rx.has_changed()) << "borrow does not mark the value seen";

    auto copy = rx;  // a copy keeps its own seen mark
    EXPECT_TRUE(block_on(rx.changed()));
    EXPECT_FALSE(rx.has_changed());
    EXPECT_TRUE(copy.has_changed());
    auto late = tx.subscribe();
    EXPECT_FALSE(late.has_changed());
    EXPECT_TRUE(late.borrow());

    // A waiter on another task is woken by a send from this thread.
    std::atomic<int> result{-1};
    auto h = spawn([](WatchReceiver rx, std::atomic<int>& result) -> Task<void> {
        result = (co_await rx.changed()) ? 1 : 0;
    }(rx, result));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(result, -1) << "nothing new was sent";
    tx.send(true);  // same value, still a change
    ASSERT_TRUE(h.wait_done(10s));
    EXPECT_EQ(result, 1);

    // Sender gone: a pending unseen value is still reported, then false at once, every time.
    EXPECT_TRUE(block_on(rx.changed()));
    {
        auto drop = std::move(tx);
        drop.send(false);
    }
    EXPECT_TRUE(block_on(rx.changed()));
    EXPECT_FALSE(block_on(rx.changed()));
    EXPECT_FALSE(block_on(rx.changed()));
    EXPECT_FALSE(rx.borrow());
}

TEST(RuntimeWatch, DroppedSenderWakesEveryWaiter) {
    auto [tx, rx] = make_watch(false);
    std::atomic<int> falses{0};
    std::vector<TaskHandle> hs;
    for (int i = 0; i < 8; ++i)
        hs.push_back(spawn([](WatchReceiver rx, std::atomic<int>& falses) -> Task<void> {
            if (!co_await rx.changed()) ++falses;
        }(rx, falses)));
    std::this_thread::sleep_for(20ms);
    { auto drop = std::move(tx); }
    for (auto& h : hs) ASSERT_TRUE(h.wait_done(10s));
    EXPECT_EQ(falses, 8);
}

// ---------------------------------------------------------------------------
// Notify

TEST(RuntimeNotify, StoredSignalsMergeIntoOne) {
    auto n = std::make_shared<Notify>();
    n->notify_one();
    n->notify_one();
    n->notify_one();
    block_on(n->notified());  // the stored signal completes the wait at once

    std::atomic<bool> woke{false};
    auto h = spawn([](std::shared_ptr<Notify> n, std::atomic<bool>& woke) -> Task<void> {
        co_await n->notified();
        woke = true;
    }(n, woke));
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(woke) << "three signals were merged into the one already consumed";
    n->notify_one();
    ASSERT_TRUE(h.wait_done(10s));
    EXPECT_TRUE(woke);
}

TEST(RuntimeNotify, BurstsFromManyThreadsNeverLoseTheLastSignal) {
    // A consumer loops on notified(); producers on several threads signal in
    // bursts. After the producers end, one more wake-up must always follow
    // the last signal, and there are never more wake-ups than signals.
    auto n = std::make_shared<Notify>();
    std::atomic<int> wakeups{0};
    auto consumer = spawn([](std::shared_ptr<Notify> n, std::atomic<int>& wakeups) -> Task<void> {
        for (;;) {
            co_await n->notified();
            ++wakeups;
        }
    }(n, wakeups));
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) n->notify_one();
        });
    for (auto& t : producers) t.join();
    ASSERT_TRUE(test::wait_until([&] { return wakeups >= 1; }));
    std::this_thread::sleep_for(20ms);
    const int before = wakeups;
    EXPECT_LE(before, kThreads * kEach);
    n->notify_one();
    // The consumer may still hold one stored signal of the bursts when
    // `before` is read (a busy machine can delay its last pass): the new
    // signal gives one more wake-up, merged with that one or after it.
    EXPECT_TRUE(test::wait_until([&] { return wakeups >= before + 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_LE(wakeups, before + 2);
    consumer.abort();
    EXPECT_TRUE(consumer.wait_done(10s));
}

// ---------------------------------------------------------------------------
// Mutex

TEST(RuntimeMutex, ExcludesUnderContentionAndSurvivesAbortedWaiters) {
    AsyncMutex<long> counter(0);
    constexpr int kTasks = 8, kEach = 1000;
    std::vector<TaskHandle> hs;
    for (int t = 0; t < kTasks; ++t)
        hs.push_back(spawn([](AsyncMutex<long>& m) -> Task<void> {
            for (int i = 0; i < kEach; ++i) {
                auto g = co_await m.lock();
                long v = *g;  // a non-atomic read-modify-write across a yield
                if (i % 100 == 0) co_await sleep(0ms);
                *g = v + 1;
            }
        }(counter)));
    // Waiters that are aborted while queued must not take or leak the lock.
    std::vector<TaskHandle> aborted;
    for (int t = 0; t < 8; ++t)
        aborted.push_back(spawn([](AsyncMutex<long>& m) -> Task<void> {
            auto g = co_await m.lock();
            co_await sleep(1h);
        }(counter)));
    for (auto& h : aborted) h.abort();
    for (auto& h : hs) ASSERT_TRUE(h.wait_done(30s));
    for (auto& h : aborted) ASSERT_TRUE(h.wait_done(10s));
    auto g = counter.try_lock();
    ASSERT_TRUE(g.has_value()) << "the lock must be free again";
    EXPECT_EQ(**g, long(kTasks) * kEach);
    EXPECT_FALSE(counter.try_lock().has_value());
}

TEST(RuntimeMutex, WaitersGetTheLockInArrivalOrder) {
    AsyncMutex<std::vector<int>> m;
    auto holder = m.try_lock();
    ASSERT_TRUE(holder);
    std::vector<TaskHandle> hs;
    for (int i = 0; i < 5; ++i) {
        hs.push_back(spawn([](AsyncMutex<std::vector<int>>& m, int i) -> Task<void> {
            auto g = co_await m.lock();
            g->push_back(i);
        }(m, i)));
        // It queues before the next one starts.
        ASSERT_TRUE(test::wait_until([&] { return m.waiting() == static_cast<std::size_t>(i) + 1; }));
    }
    holder.reset();
    for (auto& h : hs) ASSERT_TRUE(h.wait_done(10s));
    auto g = m.try_lock();
    ASSERT_TRUE(g);
    EXPECT_EQ(**g, (std::vector<int>{0, 1, 2, 3, 4}));
}

// ---------------------------------------------------------------------------
// Readers-writer lock

TEST(RuntimeRwLock, WaitingWriterHoldsBackLaterReaders) {
    AsyncRwLock<int> lock(0);
    Journal j;
    auto first_reader = std::make_shared<Notify>();  // tells reader 1 to let go
    auto r1 = spawn([](AsyncRwLock<int>& l, Journal& j, std::shared_ptr<Notify> go) -> Task<void> {
        auto g = co_await l.read();
        j.add("r1 in");
        co_await go->notified();
        j.add("r1 out");
    }(lock, j, first_reader));
    ASSERT_TRUE(test::wait_until([&] { return j.get().size() == 1; }));

    auto w = spawn([](AsyncRwLock<int>& l, Journal& j) -> Task<void> {
        auto g = co_await l.write();
        j.add("w in");
        *g = 42;
        co_await sleep(5ms);
        j.add("w out");
    }(lock, j));
    ASSERT_TRUE(test::wait_until([&] { return lock.waiting() == 1; })) << "the writer queues";
    auto r2 = spawn([](AsyncRwLock<int>& l, Journal& j) -> Task<void> {
        auto g = co_await l.read();
        j.add("r2 in " + std::to_string(*g));
    }(lock, j));
    ASSERT_TRUE(test::wait_until([&] { return lock.waiting() == 2 || j.get().size() > 1; }));
    EXPECT_EQ(j.get(), (std::vector<std::string>{"r1 in"})) << "r2 must queue behind the waiting writer";

    first_reader->notify_one();
    for (auto* h : {&r1, &w, &r2}) ASSERT_TRUE(h->wait_done(10s));
    EXPECT_EQ(j.get(), (std::vector<std::string>{"r1 in", "r1 out", "w in", "w out", "r2 in 42"}));
}

TEST(RuntimeRwLock, AbortedWriterLetsTheReadersBehindItIn) {
    AsyncRwLock<int> lock(1);
    auto hold = std::make_shared<Notify>();
    std::atomic<bool> r1_in{false};
    auto r1 = spawn([](AsyncRwLock<int>& l, std::shared_ptr<Notify> hold, std::atomic<bool>& in) -> Task<void> {
        auto g = co_await l.read();
        in = true;
        co_await hold->notified();
    }(lock, hold, r1_in));
    ASSERT_TRUE(test::wait_until([&] { return r1_in.load(); }));
    auto w = spawn([](AsyncRwLock<int>& l) -> Task<void> { auto g = co_await l.write(); }(lock));
    ASSERT_TRUE(test::wait_until([&] { return lock.waiting() == 1; })) << "the writer queues";
    std::atomic<bool> r2_in{false};
    auto r2 = spawn([](AsyncRwLock<int>& l, std::atomic<bool>& in) -> Task<void> {
        auto g = co_await l.read();
        in = true;
    }(lock, r2_in));
    ASSERT_TRUE(test::wait_until([&] { return lock.waiting() == 2 || r2_in; }));
    EXPECT_FALSE(r2_in);
    w.abort();
    ASSERT_TRUE(w.wait_done(10s));
    ASSERT_TRUE(r2.wait_done(10s)) << "the reader behind the cancelled writer joins the active reader";
    EXPECT_TRUE(r2_in);
    hold->notify_one();
    ASSERT_TRUE(r1.wait_done(10s));
}

TEST(RuntimeRwLock, ReadersShareWritersExcludeUnderContention) {
    // Writers replace a pair whose halves must always match; readers check
    // they never see a mix, and that readers really overlap.
    // (Coroutine lambdas get their state as parameters: captures would
    // dangle once the temporary closure is gone.)
    struct Shared {
        AsyncRwLock<std::pair<long, long>> lock{{0, 0}};
        std::atomic<int> active_readers{0}, max_readers{0}, active_writers{0};
        std::atomic<bool> torn{false}, overlap_bad{false};
    } s;
    auto& lock = s.lock;
    std::vector<TaskHandle> hs;
    for (int t = 0; t < 4; ++t)
        hs.push_back(spawn([](Shared& s) -> Task<void> {
            for (int i = 0; i < 300; ++i) {
                auto g = co_await s.lock.write();
                if (++s.active_writers != 1 || s.active_readers != 0) s.overlap_bad = true;
                g->first += 1;
                co_await sleep(0ms);
                g->second += 1;
                --s.active_writers;
            }
        }(s)));
    for (int t = 0; t < 6; ++t)
        hs.push_back(spawn([](Shared& s) -> Task<void> {
            for (int i = 0; i < 300; ++i) {
                auto g = co_await s.lock.read();
                int now = ++s.active_readers;
                int prev = s.max_readers.load();
                while (now > prev && !s.max_readers.compare_exchange_weak(prev, now)) {
                }
                if (s.active_writers != 0) s.overlap_bad = true;
                if (g->first != g->second) s.torn = true;
                co_await sleep(0ms);
                --s.active_readers;
            }
        }(s)));
    for (auto& h : hs) ASSERT_TRUE(h.wait_done(60s));
    EXPECT_FALSE(s.torn);
    EXPECT_FALSE(s.overlap_bad);
    EXPECT_GT(s.max_readers, 1) << "readers must share the lock";
    auto g = block_on(lock.read());
    EXPECT_EQ(g->first, 1200);
    EXPECT_EQ(g->second, 1200);
}

// ---------------------------------------------------------------------------
// first_of

TEST(RuntimeFirstOf, FixedOrderPrefersTheFirstWhenBothAreReady) {
    auto [atx, arx] = make_channel<int>(1);
    auto [btx, brx] = make_channel<int>(1);
    ASSERT_TRUE(block_on(atx.send(1)).ok());
    ASSERT_TRUE(block_on(btx.send(2)).ok());
    for (int i = 0; i < 50; ++i) {
        auto r = block_on(first_of(arx.ready(), brx.ready(), Order::Fixed));
        EXPECT_EQ(r.index(), 0u);
    }
    // Readiness waits take nothing: both values are still there.
    EXPECT_EQ(arx.try_recv(), 1);
    EXPECT_EQ(brx.try_recv(), 2);
}

TEST(RuntimeFirstOf, RandomOrderPicksEitherWhenBothAreReady) {
    auto [atx, arx] = make_channel<int>(1);
    auto [btx, brx] = make_channel<int>(1);
    ASSERT_TRUE(block_on(atx.send(1)).ok());
    ASSERT_TRUE(block_on(btx.send(2)).ok());
    std::set<size_t> seen;
    for (int i = 0; i < 200 && seen.size() < 2; ++i)
        seen.insert(block_on(first_of(arx.ready(), brx.ready(), Order::Random)).index());
    EXPECT_EQ(seen, (std::set<size_t>{0, 1}));
}

TEST(RuntimeFirstOf, ReturnsTheOneThatCompletesAndCancelsTheOther) {
    for (Order order : {Order::Fixed, Order::Random}) {
        auto [tx, rx] = make_channel<int>(1);
        // Nothing queued: the short sleep wins, and the cancelled readiness
        // wait leaves nothing behind.
        auto r = block_on(first_of(rx.ready(), sleep(5ms), order));
        EXPECT_EQ(r.index(), 1u);
        // A value sent from another task ends a race against a long sleep.
        auto sender = spawn([](Sender<int> tx) -> Task<void> {
            co_await sleep(20ms);
            (void)co_await tx.send(9);
        }(tx));
        auto t0 = std::chrono::steady_clock::now();
        auto r2 = block_on(first_of(sleep(1h), rx.ready(), order));
        EXPECT_EQ(r2.index(), 1u);
        EXPECT_TRUE(std::get<1>(r2));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1h);
        EXPECT_EQ(rx.try_recv(), 9);
        ASSERT_TRUE(sender.wait_done(10s));
    }
}

TEST(RuntimeFirstOf, ReadinessRacesNeverLoseAValue) {
    // A producer streams values while the consumer keeps racing readiness
    // against very short sleeps and takes values only after a win.
    constexpr int kCount = 3000;
    auto [tx, rx] = make_channel<int>(2);
    auto producer = spawn([](Sender<int> tx) -> Task<void> {
        for (int i = 0; i < kCount; ++i) (void)co_await tx.send(i);
    }(std::move(tx)));
    auto got = block_on([](Receiver<int>& rx) -> Task<std::vector<int>> {
        std::vector<int> got;
        for (;;) {
            auto r = co_await first_of(rx.ready(), sleep(std::chrono::microseconds(got.size() % 7)), Order::Random);
            if (r.index() == 1) continue;
            if (!std::get<0>(r)) break;  // every sender gone, nothing queued
            auto v = rx.try_recv();
            if (v) got.push_back(*v);
        }
        co_return got;
    }(rx));
    ASSERT_EQ(got.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], i);
    EXPECT_TRUE(producer.wait_done(10s));
}

TEST(RuntimeFirstOf, AbortingTheCallerCancelsBothWaits) {
    auto [tx, rx] = make_channel<int>(1);
    auto [wtx, wrx] = make_watch(false);
    ASSERT_TRUE(test::abort_ends_the_wait([&rx, w = wrx]() mutable { return first_of(rx.ready(), w.changed()); }));
    // The channel still works for the next waiter.
    ASSERT_TRUE(block_on(tx.send(3)).ok());
    EXPECT_EQ(block_on(rx.recv()), 3);
}

// ---------------------------------------------------------------------------
// Virtual time

TEST(RuntimeManualClock, SleepsEndOnlyWhenVirtualTimeReachesThem) {
    ManualClock clock;
    auto [stop_tx, stop_rx] = make_watch(false);
    Journal j;
    // The shape of a reconnect pause: 5 s, or earlier when the flag changes.
    auto pause = spawn([](WatchReceiver stop, Journal& j) -> Task<void> {
        for (int round = 0; round < 2; ++round) {
            auto r = co_await first_of(sleep(5s), stop.changed(), Order::Random);
            j.add(r.index() == 0 ? "timer" : "flag");
        }
    }(stop_rx, j));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(4999ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(j.get().empty());
    clock.advance(1ms);
    ASSERT_TRUE(test::wait_until([&] { return j.get().size() == 1; }));
    EXPECT_EQ(j.get()[0], "timer");

    ASSERT_TRUE(clock.wait_for_sleepers(1));
    stop_tx.send(true);
    ASSERT_TRUE(pause.wait_done(10s));
    EXPECT_EQ(j.get(), (std::vector<std::string>{"timer", "flag"}));
    EXPECT_TRUE(test::wait_until([&] { return clock.sleepers() == 0; })) << "the losing sleep was cancelled";
    EXPECT_EQ(clock.now(), 5s);

    block_on(sleep(0s));  // zero never waits
}

}  // namespace
}  // namespace tallyvane::rt
