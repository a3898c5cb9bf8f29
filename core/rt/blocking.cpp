#include "core/rt/blocking.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tallyvane::rt {
namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(30);

}  // namespace

struct BlockingLane::State {
    std::size_t max_threads;
    std::string name;
    mutable std::mutex mu;
    std::condition_variable cv;
    std::deque<std::unique_ptr<detail::BlockingJob>> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;

    // The body of each thread of the lane; the thread holds the state.
    static void work(std::shared_ptr<State> self) {
        pthread_setname_np(pthread_self(), self->name.c_str());
        std::unique_lock lock(self->mu);
        for (;;) {
            ++self->idle;
            const bool got = self->cv.wait_for(lock, kIdleLifetime, [&] { return !self->jobs.empty(); });
            --self->idle;
            if (!got) break;
            auto job = std::move(self->jobs.front());
            self->jobs.pop_front();
            lock.unlock();
            job->run();
            job.reset();
            lock.lock();
        }
        --self->threads;
    }
};

BlockingLane::BlockingLane(std::size_t max_threads, const char* thread_name) : state_(std::make_shared<State>()) {
    state_->max_threads = std::max<std::size_t>(1, max_threads);
    state_->name = std::string(thread_name).substr(0, 15);
}

BlockingLane::~BlockingLane() = default;

std::size_t BlockingLane::max_threads() const { return state_->max_threads; }

std::size_t BlockingLane::threads() const {
    std::lock_guard lock(state_->mu);
    return state_->threads;
}

void BlockingLane::submit(std::unique_ptr<detail::BlockingJob> job) {
    std::lock_guard lock(state_->mu);
    state_->jobs.push_back(std::move(job));
    // Every queued job needs a thread of its own, up to the bound: an idle
    // thread that was woken but has not yet taken its job still counts as
    // idle.
    if (state_->jobs.size() > state_->idle && state_->threads < state_->max_threads) {
        ++state_->threads;
        std::thread(&State::work, state_).detach();
    } else {
        state_->cv.notify_one();
    }
}

BlockingLane& shared_blocking_lane() {
    // Never destroyed: its threads may still run while static objects are
    // torn down at exit.
    static BlockingLane* lane = new BlockingLane(kSharedLaneThreads, "tv-blocking");
    return *lane;
}

}  // namespace tallyvane::rt
