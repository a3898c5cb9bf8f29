// Channels, select over two channels and tasks of the run time, exercised on
// the shared multi-threaded pool (several worker threads contend for every
// primitive).
#include <atomic>
#include <chrono>
#include <map>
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

TEST(RuntimeChannel, ManyProducersDeliverEverythingInPerSenderOrderThenEnd) {
    constexpr int kProducers = 6;
    constexpr int kEach = 2000;
    auto [tx, rx] = make_channel<std::pair<int, int>>(4);
    std::vector<TaskHandle> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.push_back(spawn([](Sender<std::pair<int, int>> tx, int p) -> Task<void> {
            for (int i = 0; i < kEach; ++i) {
                auto r = co_await tx.send({p, i});
                if (!r) throw std::runtime_error(r.error());
            }
        }(tx, p)));
    }
    tx = Sender<std::pair<int, int>>();  // only the producers hold senders now

    auto received = block_on([](Receiver<std::pair<int, int>> rx) -> Task<std::map<int, std::vector<int>>> {
        std::map<int, std::vector<int>> got;
        while (auto v = co_await rx.recv()) got[v->first].push_back(v->second);
        co_return got;
    }(std::move(rx)));

    ASSERT_EQ(received.size(), size_t(kProducers));
    for (auto& [p, values] : received) {
        ASSERT_EQ(values.size(), size_t(kEach)) << "producer " << p;
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(values[i], i) << "producer " << p;
    }
    for (auto& h : producers) EXPECT_TRUE(h.wait_done(10s));
}

TEST(RuntimeChannel, FullChannelHoldsTheSenderUntilTheReceiverTakesOne) {
    auto [tx, rx] = make_channel<int>(2);
    std::atomic<int> sent{0};
    auto h = spawn([](Sender<int> tx, std::atomic<int>& sent) -> Task<void> {
        for (int i = 1; i <= 3; ++i) {
            auto r = co_await tx.send(i);
            EXPECT_TRUE(r.ok());
            ++sent;
        }
    }(std::move(tx), sent));

    ASSERT_TRUE(test::wait_until([&] { return sent == 2; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent, 2) << "a send into a full channel must wait";
    EXPECT_FALSE(h.done());

    EXPECT_EQ(rx.try_recv(), 1);
    ASSERT_TRUE(test::wait_until([&] { return sent == 3; }));
    EXPECT_TRUE(h.wait_done(10s));
    EXPECT_EQ(rx.try_recv(), 2);
    EXPECT_EQ(rx.try_recv(), 3);
    // Every sender is gone and the queue is drained.
    EXPECT_EQ(block_on(rx.recv()), std::nullopt);
    EXPECT_FALSE(block_on(rx.ready()));
}

TEST(RuntimeChannel, GoneReceiverFailsSendsAtOnceAndWakesBlockedSenders) {
    auto [tx, rx] = make_channel<std::string>(1);
    ASSERT_TRUE(block_on(tx.send("queued")).ok());

    // A sender blocked on the full channel fails once the receiver is dropped.
    std::atomic<bool> failed{false};
    std::string error;
    auto blocked = spawn([](Sender<std::string> tx, std::atomic<bool>& failed, std::string& error) -> Task<void> {
        auto r = co_await tx.send("waits");
        if (!r) {
            error = r.error();
            failed = true;
        }
    }(tx, failed, error));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(blocked.done());

    { auto drop = std::move(rx); }
    ASSERT_TRUE(blocked.wait_done(10s));
    EXPECT_TRUE(failed);
    EXPECT_EQ(error, "channel closed");

    EXPECT_TRUE(tx.is_closed());
    auto r = block_on(tx.send("late"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "channel closed");

    Sender<std::string> unbound;
    auto u = block_on(unbound.send("x"));
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error(), "channel closed");
}

TEST(RuntimeChannel, DroppedReceiverDestroysQueuedValues) {
    auto token = std::make_shared<int>(7);
    auto [tx, rx] = make_channel<std::shared_ptr<int>>(4);
    ASSERT_TRUE(block_on(tx.send(token)).ok());
    ASSERT_TRUE(block_on(tx.send(token)).ok());
    EXPECT_EQ(token.use_count(), 3);
    rx.close();
    EXPECT_EQ(token.use_count(), 1);
}

TEST(RuntimeChannel, AbortReleasesATaskBlockedInASend) {
    auto [tx, rx] = make_channel<std::shared_ptr<int>>(1);
    auto token = std::make_shared<int>(1);
    ASSERT_TRUE(block_on(tx.send(std::make_shared<int>(0))).ok());

    std::atomic<bool> returned{false};
    auto h =
        spawn([](Sender<std::shared_ptr<int>> tx, std::shared_ptr<int> v, std::atomic<bool>& returned) -> Task<void> {
            (void)co_await tx.send(std::move(v));
            returned = true;
        }(std::move(tx), token, returned));
    ASSERT_TRUE(test::wait_until([&] { return token.use_count() == 2; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(h.done());

    h.abort();
    ASSERT_TRUE(h.wait_done(10s));
    EXPECT_FALSE(returned) << "the task must stop at the suspended send";
    EXPECT_EQ(token.use_count(), 1) << "the value it was sending is released";
    // Its Sender went with it: the queued value, then the end.
    auto first = rx.try_recv();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(**first, 0);
    EXPECT_EQ(block_on(rx.recv()), std::nullopt);
    h.abort();  // aborting a finished task is harmless
}

TEST(RuntimeChannel, AbortUnderContentionLeavesTheChannelConsistent) {
    // Many senders block on a tiny channel, half of them are aborted while
    // the receiver drains: every value is either delivered once or dropped
    // with its aborted sender, and the end is still reported.
    constexpr int kSenders = 16;
    auto [tx, rx] = make_channel<int>(1);
    std::atomic<int> completed{0};
    std::vector<TaskHandle> hs;
    for (int i = 0; i < kSenders; ++i) {
        hs.push_back(spawn([](Sender<int> tx, int i, std::atomic<int>& completed) -> Task<void> {
            if ((co_await tx.send(i)).ok()) ++completed;
        }(tx, i, completed)));
    }
    tx = Sender<int>();
    for (int i = 0; i < kSenders; i += 2) hs[i].abort();

    auto got = block_on([](Receiver<int> rx) -> Task<std::vector<int>> {
        std::vector<int> got;
        while (auto v = co_await rx.recv()) got.push_back(*v);
        co_return got;
    }(std::move(rx)));
    for (auto& h : hs) ASSERT_TRUE(h.wait_done(10s));
    std::sort(got.begin(), got.end());
    EXPECT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << "no value twice";
    EXPECT_EQ(int(got.size()), completed.load());
    for (int i = 1; i < kSenders; i += 2) EXPECT_TRUE(std::binary_search(got.begin(), got.end(), i)) << i;
}

// ---------------------------------------------------------------------------
// select over two channels

using IntOrText = Selected<int, std::string>;

// "first:<v>", "second:<v>", or "<side>:ended".
std::string describe(const IntOrText& s) {
    if (s.side == Side::First) return s.first ? "first:" + std::to_string(*s.first) : "first:ended";
    return s.second ? "second:" + *s.second : "second:ended";
}

TEST(RuntimeSelect, TakesWhatIsQueuedAndWaitsForEitherSide) {
    auto [atx, arx] = make_channel<int>(4);
    auto [btx, brx] = make_channel<std::string>(4);
    ASSERT_TRUE(block_on(btx.send("b1")).ok());
    EXPECT_EQ(describe(block_on(select(arx, brx))), "second:b1");

    // Both queued: a fixed order takes the first side; a random one either.
    ASSERT_TRUE(block_on(atx.send(1)).ok());
    ASSERT_TRUE(block_on(btx.send("b2")).ok());
    EXPECT_EQ(describe(block_on(select(arx, brx, Order::Fixed))), "first:1");
    EXPECT_EQ(describe(block_on(select(arx, brx, Order::Fixed))), "second:b2");
    std::set<Side> seen;
    for (int i = 0; i < 200 && seen.size() < 2; ++i) {
        ASSERT_TRUE(block_on(atx.send(i)).ok());
        ASSERT_TRUE(block_on(btx.send("x")).ok());
        seen.insert(block_on(select(arx, brx, Order::Random)).side);
        // The side not chosen keeps its value.
        EXPECT_TRUE(arx.try_recv() || brx.try_recv());
        EXPECT_FALSE(arx.try_recv() || brx.try_recv());
    }
    EXPECT_EQ(seen.size(), 2u) << "Random takes either side when both are queued";

    // Nothing queued: the task waits until a value arrives on either side.
    for (Side which : {Side::First, Side::Second}) {
        std::string got;
        auto h = spawn([](Receiver<int>& a, Receiver<std::string>& b, std::string& got) -> Task<void> {
            got = describe(co_await select(a, b, Order::Random));
        }(arx, brx, got));
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(h.done()) << "nothing is queued yet";
        if (which == Side::First) ASSERT_TRUE(block_on(atx.send(42)).ok());
        else ASSERT_TRUE(block_on(btx.send("late")).ok());
        ASSERT_TRUE(h.wait_done(10s));
        EXPECT_EQ(got, which == Side::First ? "first:42" : "second:late");
        EXPECT_EQ(arx.poll_ready(), std::nullopt);
        EXPECT_EQ(brx.poll_ready(), std::nullopt);
    }
}

TEST(RuntimeSelect, ReportsAnEndedSideOnlyAfterItsQueuedValues) {
    {
        auto [atx, arx] = make_channel<int>(4);
        auto [btx, brx] = make_channel<std::string>(4);
        ASSERT_TRUE(block_on(btx.send("last")).ok());
        { auto gone = std::move(btx); }
        EXPECT_EQ(describe(block_on(select(arx, brx))), "second:last");
        EXPECT_EQ(describe(block_on(select(arx, brx))), "second:ended");
        EXPECT_EQ(describe(block_on(select(arx, brx))), "second:ended") << "reported again, never waited on";
        ASSERT_TRUE(block_on(atx.send(3)).ok());
        EXPECT_EQ(describe(block_on(select(arx, brx))), "first:3") << "a queued value goes first";
    }
    // The end arrives while the task waits.
    auto [atx, arx] = make_channel<int>(4);
    auto [btx, brx] = make_channel<std::string>(4);
    std::string got;
    auto h = spawn([](Receiver<int>& a, Receiver<std::string>& b, std::string& got) -> Task<void> {
        got = describe(co_await select(a, b));
    }(arx, brx, got));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(h.done());
    { auto gone = std::move(atx); }
    ASSERT_TRUE(h.wait_done(10s));
    EXPECT_EQ(got, "first:ended");
    // A receiver that was closed is an ended side as well.
    brx.close();
    EXPECT_EQ(describe(block_on(select(arx, brx))), "first:ended");
}

TEST(RuntimeSelect, AbortWhileWaitingTakesNothing) {
    auto [atx, arx] = make_channel<int>(1);
    auto [btx, brx] = make_channel<std::string>(1);
    ASSERT_TRUE(test::abort_ends_the_wait([&] { return select(arx, brx, Order::Random); }));
    ASSERT_TRUE(block_on(atx.send(5)).ok());
    ASSERT_TRUE(block_on(btx.send("kept")).ok());
    EXPECT_EQ(block_on(arx.recv()), 5);
    EXPECT_EQ(block_on(brx.recv()), "kept");
}

TEST(RuntimeSelect, ProducersOnBothSidesDeliverEverythingInOrder) {
    // One producer per channel on tiny channels, so the consumer's select
    // waits and wakes constantly from both sides; every value arrives once,
    // in order, and each end is seen.
    constexpr int kEach = 3000;
    auto [atx, arx] = make_channel<int>(2);
    auto [btx, brx] = make_channel<std::string>(2);
    auto pa = spawn([](Sender<int> tx) -> Task<void> {
        for (int i = 0; i < kEach; ++i)
            if (!(co_await tx.send(i)).ok()) co_return;
    }(std::move(atx)));
    auto pb = spawn([](Sender<std::string> tx) -> Task<void> {
        for (int i = 0; i < kEach; ++i)
            if (!(co_await tx.send(std::to_string(i))).ok()) co_return;
    }(std::move(btx)));
    auto counts = block_on([](Receiver<int>& a, Receiver<std::string>& b) -> Task<std::pair<int, int>> {
        int na = 0, nb = 0;
        bool a_open = true, b_open = true;
        while (a_open && b_open) {
            auto s = co_await select(a, b, Order::Random);
            if (s.side == Side::First) {
                if (!s.first) a_open = false;
                else EXPECT_EQ(*s.first, na++);
            } else {
                if (!s.second) b_open = false;
                else EXPECT_EQ(*s.second, std::to_string(nb++));
            }
        }
        while (auto v = co_await a.recv()) EXPECT_EQ(*v, na++);
        while (auto v = co_await b.recv()) EXPECT_EQ(*v, std::to_string(nb++));
        co_return std::pair<int, int>(na, nb);
    }(arx, brx));
    EXPECT_EQ(counts.first, kEach);
    EXPECT_EQ(counts.second, kEach);
    EXPECT_TRUE(pa.wait_done(10s));
    EXPECT_TRUE(pb.wait_done(10s));
}

TEST(RuntimeTask, AbortStopsASleepingTaskAndDoneReportsTheEnd) {
    std::atomic<bool> after{false};
    auto h = spawn([](std::atomic<bool>& after) -> Task<void> {
        co_await sleep(1h);
        after = true;
    }(after));
    EXPECT_FALSE(h.done());
    h.abort();
    ASSERT_TRUE(h.wait_done(10s));
    EXPECT_FALSE(after);

    auto quick = spawn([]() -> Task<void> { co_return; }());
    EXPECT_TRUE(quick.wait_done(10s));
    EXPECT_FALSE(TaskHandle().done());
}

// Tasks on the feed's thread and on the pool hand values to each other both
// ways through channels, and a feed task waiting in a select is aborted
// from outside: what crosses between the two kinds of thread arrives whole
// and in order, and the aborted task ends.
TEST(RuntimeTask, FeedThreadTasksTradeWithPoolTasksAndAbort) {
    constexpr int kEach = 5000;
    auto [up_tx, up_rx] = make_channel<int>(8);
    auto [down_tx, down_rx] = make_channel<int>(8);
    // On the feed thread: each value from the pool goes back doubled.
    auto relay = spawn(feed_executor(), [](Receiver<int> in, Sender<int> out) -> Task<void> {
        while (auto v = co_await in.recv()) (void)co_await out.send(*v * 2);
    }(std::move(up_rx), std::move(down_tx)));
    auto producer = spawn([](Sender<int> tx) -> Task<void> {
        for (int i = 0; i < kEach; ++i) (void)co_await tx.send(i);
    }(std::move(up_tx)));
    const int wrong = block_on([](Receiver<int> rx) -> Task<int> {
        int n = 0, wrong = 0;
        while (auto v = co_await rx.recv()) wrong += *v != 2 * n++;
        co_return wrong + (n != kEach);
    }(std::move(down_rx)));
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(producer.wait_done(10s));
    EXPECT_TRUE(relay.wait_done(10s));

    auto [a_tx, a_rx] = make_channel<int>(1);
    auto [b_tx, b_rx] = make_channel<int>(1);
    auto waiting = spawn(feed_executor(), [](Receiver<int> a, Receiver<int> b) -> Task<void> {
        (void)co_await select(a, b);
    }(std::move(a_rx), std::move(b_rx)));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(waiting.done());
    waiting.abort();
    EXPECT_TRUE(waiting.wait_done(10s));
}

}  // namespace
}  // namespace tallyvane::rt
