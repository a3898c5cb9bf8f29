// The pool for blocking work: values and exceptions come back to the waiting
// task, on a worker of the run time rather than the pool's thread; a job that
// blocks never holds back another one, however many wait at once.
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

// Jobs that each wait until all of them have started: only a pool that gives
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

rt::Task<bool> meet(Gate* gate, int n) {
    auto work = [gate, n] { return gate->wait_for_all(n); };
    co_return co_await rt::run_blocking(std::move(work));
}

TEST(BlockingPool, ABlockedJobHoldsBackNoOther) {
    for (int round = 0; round < 3; ++round) {
        constexpr int kJobs = 24;
        Gate gate;
        std::atomic<int> met{0}, done{0};
        for (int i = 0; i < kJobs; ++i) {
            rt::spawn([](Gate* g, std::atomic<int>* m, std::atomic<int>* d) -> rt::Task<void> {
                if (co_await meet(g, kJobs)) m->fetch_add(1);
                d->fetch_add(1);
            }(&gate, &met, &done));
        }
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (done.load() < kJobs && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(done.load(), kJobs);
        EXPECT_EQ(met.load(), kJobs);
    }
}

}  // namespace
}  // namespace tallyvane
