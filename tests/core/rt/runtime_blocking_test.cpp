// The lanes for blocking work: values and exceptions come back to the waiting
// task, on a worker of the run time rather than the lane's thread; up to the
// lane's bound a job that blocks holds back no other one, beyond it jobs wait
// their turn in order without a thread, and a full lane holds back no job of
// another lane.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/rt/blocking.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

rt::Task<int> twice(int v) {
    auto work = [v] { return 2 * v; };
    co_return co_await rt::run_blocking(std::move(work));
}

rt::Task<std::string> failing() {
    auto work = []() -> int { throw std::runtime_error("job failed"); };
    try {
        (void)co_await rt::run_blocking(std::move(work));
    } catch (const std::runtime_error& e) {
        co_return std::string(e.what());
    }
    co_return std::string("no exception");
}

TEST(BlockingPool, ValuesAndExceptionsComeBack) {
    EXPECT_EQ(rt::block_on(twice(21)), 42);
    EXPECT_EQ(rt::block_on(failing()), "job failed");
}

rt::Task<bool> resumes_elsewhere() {
    std::thread::id job_thread;
    auto work = [&job_thread] {
        job_thread = std::this_thread::get_id();
        return true;
    };
    co_await rt::run_blocking(std::move(work));
    co_return std::this_thread::get_id() != job_thread;
}

TEST(BlockingPool, TheTaskGoesOnOffThePoolsThread) { EXPECT_TRUE(rt::block_on(resumes_elsewhere())); }

// Jobs that each wait until all of them have started: only a lane that gives
// every waiting job a thread of its own lets them finish.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    bool wait_for_all(int n) {
        std::unique_lock lock(mu);
        ++started;
        cv.notify_all();
        return cv.wait_for(lock, 10s, [&] { return started >= n; });
    }
};

rt::Task<bool> meet(rt::BlockingLane* lane, Gate* gate, int n) {
    auto work = [gate, n] { return gate->wait_for_all(n); };
    co_return co_await rt::run_blocking(*lane, std::move(work));
}

// Jobs that hold their thread until the test lets them go.
struct Latch {
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    int released = 0;
    void hold() {
        std::unique_lock lock(mu);
        const int me = started++;
        cv.notify_all();
        cv.wait_for(lock, 20s, [&] { return released > me; });
    }
    void release(int n) {
        std::lock_guard lock(mu);
        released += n;
        cv.notify_all();
    }
    bool wait_started(int n, std::chrono::milliseconds d) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, d, [&] { return started >= n; });
    }
    int started_now() {
        std::lock_guard lock(mu);
        return started;
    }
};

void spawn_held(rt::BlockingLane& lane, Latch& latch, std::atomic<int>& done, int n) {
    for (int i = 0; i < n; ++i) {
        rt::spawn([](rt::BlockingLane* l, Latch* latch, std::atomic<int>* d) -> rt::Task<void> {
            auto work = [latch] {
                latch->hold();
                return true;
            };
            (void)co_await rt::run_blocking(*l, std::move(work));
            d->fetch_add(1);
        }(&lane, &latch, &done));
    }
}

bool wait_count(const std::atomic<int>& n, int want) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (n.load() < want && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return n.load() >= want;
}

TEST(BlockingPool, UpToItsBoundABlockedJobHoldsBackNoOther) {
    rt::BlockingLane small(4, "tv-test-lane");
    for (auto* lane : {&small, &rt::shared_blocking_lane()}) {
        SCOPED_TRACE(lane->max_threads());
        const int jobs = static_cast<int>(lane->max_threads());
        Gate gate;
        std::atomic<int> met{0}, done{0};
        for (int i = 0; i < jobs; ++i) {
            rt::spawn(
                [](rt::BlockingLane* l, Gate* g, int n, std::atomic<int>* m, std::atomic<int>* d) -> rt::Task<void> {
                    if (co_await meet(l, g, n)) m->fetch_add(1);
                    d->fetch_add(1);
                }(lane, &gate, jobs, &met, &done));
        }
        EXPECT_TRUE(wait_count(done, jobs));
        EXPECT_EQ(met.load(), jobs);
        EXPECT_LE(lane->threads(), lane->max_threads());
    }
}

TEST(BlockingPool, BeyondItsBoundJobsWaitTheirTurnWithoutAThread) {
    rt::BlockingLane lane(3, "tv-test-lane");
    Latch latch;
    std::atomic<int> done{0};
    spawn_held(lane, latch, done, 10);
    ASSERT_TRUE(latch.wait_started(3, 10s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(latch.started_now(), 3);  // the other seven wait in the queue
    EXPECT_EQ(lane.threads(), 3u);
    // Each job let go makes room for one more, oldest first.
    latch.release(1);
    ASSERT_TRUE(latch.wait_started(4, 10s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(latch.started_now(), 4);
    latch.release(9);
    EXPECT_TRUE(wait_count(done, 10));
    EXPECT_EQ(lane.threads(), 3u);  // idle now, until their idle time runs out
}

TEST(BlockingPool, AFullLaneHoldsBackNoJobOfAnother) {
    rt::BlockingLane busy(2, "tv-test-busy");
    rt::BlockingLane other(1, "tv-test-other");
    Latch latch;
    std::atomic<int> done{0};
    spawn_held(busy, latch, done, 50);
    ASSERT_TRUE(latch.wait_started(2, 10s));
    auto work = [] { return 7; };
    EXPECT_EQ(rt::block_on(rt::run_blocking(other, std::move(work))), 7);
    auto shared = [] { return 8; };
    EXPECT_EQ(rt::block_on(rt::run_blocking(std::move(shared))), 8);
    latch.release(50);
    EXPECT_TRUE(wait_count(done, 50));
}

}  // namespace
}  // namespace tallyvane
