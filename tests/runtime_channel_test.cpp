// Channels and tasks of the run time, exercised on the shared multi-threaded
// pool (several worker threads contend for every primitive).
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "tests/support/wait.hpp"

namespace tallyvane::rt {
namespace {

using namespace std::chrono_literals;

// Six producers each send 2000 pairs (producer, index) into one channel. The receiver groups the
// values by producer and checks that each list runs 0..1999 in order. That holds only if each
// producer's sends are queued in the order it made them, however the producers interleave.
TEST(RuntimeChannel, ManyProducersDeliverEverythingInPerSenderOrderThenEnd) {
    constexpr int kProducers = 6;
    constexpr int kEach = 2000;
    // With room for only 4 of the 12000 values, most sends suspend on a full queue, so the
    // producers wait on one another.
    auto [tx, rx] = make_channel<std::pair<int, int>>(4);
    std::vector<TaskHandle> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.push_back(spawn([](Sender<std::pair<int, int>> tx, int p) -> Task<void> {
            for (int i = 0; i < kEach; ++i) {
                auto r = co_await tx.send({p, i});
                // Throwing ends this producer task, so its remaining values never arrive and the
                // size checks below fail.
                if (!r) throw std::runtime_error(r.error());
            }
        }(tx, p)));
    }
    // The test's own Sender must go because recv reports the end only when every Sender is gone
    // and the queue is empty. Otherwise the receiving loop below would never stop.
    tx = Sender<std::pair<int, int>>();  // only the producers hold senders now

    // block_on drives the receiving task on this thread until recv yields nullopt.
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
    // The end has already been reported, so each producer should be finished; wait_done only
    // confirms it.
    for (auto& h : producers) EXPECT_TRUE(h.wait_done(10s));
}

// With capacity 2, the sends of 1 and 2 complete at once, while the send of 3 must suspend until
// the receiver takes a value.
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
    // The pause gives a third send that wrongly did not wait the time to bump the count before it
    // is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent, 2) << "a send into a full channel must wait";
    EXPECT_FALSE(h.done());

    // Taking 1 frees a slot and resumes the suspended sender; values come out in sending order 1,
    // 2, 3.
    EXPECT_EQ(rx.try_recv(), 1);
    ASSERT_TRUE(test::wait_until([&] { return sent == 3; }));
    EXPECT_TRUE(h.wait_done(10s));
    EXPECT_EQ(rx.try_recv(), 2);
    EXPECT_EQ(rx.try_recv(), 3);
    // Every sender is gone and the queue is drained.
    EXPECT_EQ(block_on(rx.recv()), std::nullopt);
    // Like recv above, ready() on a drained channel with no senders left resolves to false.
    EXPECT_FALSE(block_on(rx.ready()));
}

// Capacity 1 plus one queued value means the next send must suspend.
TEST(RuntimeChannel, GoneReceiverFailsSendsAtOnceAndWakesBlockedSenders) {
    auto [tx, rx] = make_channel<std::string>(1);
    ASSERT_TRUE(block_on(tx.send("queued")).ok());

    // A sender blocked on the full channel fails once the receiver is dropped.
    std::atomic<bool> failed{false};
    std::string error;
    // The task gets a copy of tx, so the test keeps its own Sender for the checks after the
    // receiver is gone.
    auto blocked = spawn([](Sender<std::string> tx, std::atomic<bool>& failed, std::string& error) -> Task<void> {
        auto r = co_await tx.send("waits");
        if (!r) {
            error = r.error();
            failed = true;
        }
    }(tx, failed, error));
    // The sleep lets the task reach its suspended send before the receiver is dropped.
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

    // A default-constructed Sender gives the same "channel closed" error as one whose receiver is
    // gone.
    Sender<std::string> unbound;
    auto u = block_on(unbound.send("x"));
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error(), "channel closed");
}

// Each queued copy adds one to the count: token itself plus two queued copies makes 3. Closing the
// receiver must destroy the queued copies, leaving 1.
TEST(RuntimeChannel, DroppedReceiverDestroysQueuedValues) {
    auto token = std::make_shared<int>(7);
    auto [tx, rx] = make_channel<std::shared_ptr<int>>(4);
    ASSERT_TRUE(block_on(tx.send(token)).ok());
    ASSERT_TRUE(block_on(tx.send(token)).ok());
    EXPECT_EQ(token.use_count(), 3);
    rx.close();
    EXPECT_EQ(token.use_count(), 1);
}

// The channel is filled with a value 0 first, so the task's send of token has to suspend while
// still holding it.
TEST(RuntimeChannel, AbortReleasesATaskBlockedInASend) {
    auto [tx, rx] = make_channel<std::shared_ptr<int>>(1);
    auto token = std::make_shared<int>(1);
    ASSERT_TRUE(block_on(tx.send(std::make_shared<int>(0))).ok());

    std::atomic<bool> returned{false};
    auto h = spawn([](Sender<std::shared_ptr<int>> tx, std::shared_ptr<int> v, std::atomic<bool>& returned) -> Task<void> {
        (void)co_await tx.send(std::move(v));
        returned = true;
    }(std::move(tx), token, returned));
    // A count of 2 means the task holds its own copy of token, so it has started. The sleep then
    // lets it reach the suspended send.
    ASSERT_TRUE(test::wait_until([&] { return token.use_count() == 2; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(h.done());

    // Aborting destroys the task at its suspension point, which releases both the value it was
    // sending and its Sender.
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
    // Capacity 1 keeps at most one value queued, so most senders are suspended when the
    // even-numbered ones are aborted.
    auto [tx, rx] = make_channel<int>(1);
    std::atomic<int> completed{0};
    std::vector<TaskHandle> hs;
    for (int i = 0; i < kSenders; ++i) {
        hs.push_back(spawn([](Sender<int> tx, int i, std::atomic<int>& completed) -> Task<void> {
            if ((co_await tx.send(i)).ok()) ++completed;
        }(tx, i, completed)));
    }
    tx = Sender<int>();
    // These aborts race with the receiver, so an even-numbered sender may already have sent; even
    // values may or may not appear.
    for (int i = 0; i < kSenders; i += 2) hs[i].abort();

    auto got = block_on([](Receiver<int> rx) -> Task<std::vector<int>> {
        std::vector<int> got;
        while (auto v = co_await rx.recv()) got.push_back(*v);
        co_return got;
    }(std::move(rx)));
    for (auto& h : hs) ASSERT_TRUE(h.wait_done(10s));
    std::sort(got.begin(), got.end());
    EXPECT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << "no value twice";
    // The number of values received must equal the number of sends that reported success.
    EXPECT_EQ(int(got.size()), completed.load());
    // Odd-numbered senders were never aborted, so each odd value must be among those received.
    for (int i = 1; i < kSenders; i += 2) EXPECT_TRUE(std::binary_search(got.begin(), got.end(), i)) << i;
}

// The task sleeps for an hour, so within the wait only abort can end it, and `after` must stay
// false.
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
    // A default-constructed TaskHandle refers to no task and reports not done.
    EXPECT_FALSE(TaskHandle().done());
}

}  // namespace
}  // namespace tallyvane::rt
