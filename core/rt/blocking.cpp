#include "core/rt/blocking.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tallyvane::rt::detail {
namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(30);

class BlockingPool {
public:
    void submit(std::unique_ptr<BlockingJob> job) {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(job));
        // Every queued job needs a thread of its own: an idle thread that was
        // woken but has not yet taken its job still counts as idle.
        if (jobs_.size() > idle_) {
            std::thread([this] { work(); }).detach();
        } else {
            cv_.notify_one();
        }
    }

private:
    void work() {
        pthread_setname_np(pthread_self(), "tv-blocking");
        std::unique_lock lock(mu_);
        for (;;) {
            ++idle_;
            const bool got = cv_.wait_for(lock, kIdleLifetime, [this] { return !jobs_.empty(); });
            --idle_;
            if (!got) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job->run();
            job.reset();
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<BlockingJob>> jobs_;
    std::size_t idle_ = 0;
};

}  // namespace

void submit_blocking(std::unique_ptr<BlockingJob> job) {
    // Never destroyed: its threads may still run while static objects are
    // torn down at exit.
    static BlockingPool* pool = new BlockingPool;
    pool->submit(std::move(job));
}

}  // namespace tallyvane::rt::detail
