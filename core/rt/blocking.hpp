// Blocking work off the async run time's worker threads: a libcurl transfer,
// a round trip to the secret store over D-Bus, waiting for a child process.
//
// run_blocking(fn) runs fn on a thread of a blocking lane and suspends the
// calling task until fn has returned; the task then resumes on its own
// strand with fn's value (or fn's exception rethrown).
//
// A lane has a bounded number of threads: while fewer of its jobs run, a job
// gets a thread at once (an idle one, or a new one); beyond the bound jobs
// wait in the lane's queue, oldest first, each costing only its queue entry,
// not a thread and its descriptors. A thread that has been idle for 30
// seconds ends. Lanes share nothing, so no number of jobs on one lane (server
// calls, say) holds back the work of another (the alert cache's file):
//
//     static rt::BlockingLane& lane = *new rt::BlockingLane(32, "tv-rest");
//     auto work = [url] { return http_get(url); };
//     Result<Response> answer = co_await rt::run_blocking(lane, std::move(work));
//
// run_detached(lane, fn) hands fn to the lane without waiting for it.
//
// run_blocking without a lane uses the shared lane of short local work (the
// settings file and the secret store), kSharedLaneThreads wide.
//
// Pass fn as a named value (co_await run_blocking(std::move(work))), not as
// a lambda written inside the co_await expression: GCC 12 destroys such a
// temporary twice.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/rt/task.hpp"

namespace tallyvane::rt {

namespace detail {

class BlockingJob {
public:
    virtual ~BlockingJob() = default;
    virtual void run() noexcept = 0;
};

}  // namespace detail

// Threads of the shared lane.
inline constexpr std::size_t kSharedLaneThreads = 8;

class BlockingLane {
public:
    // At most max_threads (at least 1) jobs of the lane run at once; its
    // threads carry thread_name (at most 15 characters). Jobs submitted
    // before the lane is destroyed still run.
    BlockingLane(std::size_t max_threads, const char* thread_name);
    ~BlockingLane();
    BlockingLane(const BlockingLane&) = delete;
    BlockingLane& operator=(const BlockingLane&) = delete;

    std::size_t max_threads() const;
    // Threads of the lane alive now (running a job or idle).
    std::size_t threads() const;

    // Hands the job to an idle thread, to a new one while the lane has fewer
    // than max_threads, or else to the queue.
    void submit(std::unique_ptr<detail::BlockingJob> job);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The lane of run_blocking(fn); it lives for the whole run.
BlockingLane& shared_blocking_lane();

template <class F>
Task<std::invoke_result_t<F&>> run_blocking(BlockingLane& lane, F fn) {
    using T = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<T>, "run_blocking needs a value to hand back");
    namespace asio = boost::asio;
    auto initiate = [](auto handler, BlockingLane* to, F work) {
        using Handler = decltype(handler);
        struct Job final : detail::BlockingJob {
            Job(Handler h, F f) : handler(std::move(h)), work(std::move(f)) {}
            void run() noexcept override {
                std::exception_ptr error;
                std::optional<T> value;
                try {
                    value.emplace(work());
                } catch (...) {
                    error = std::current_exception();
                }
                auto ex = asio::get_associated_executor(handler);
                asio::post(ex, [h = std::move(handler), error, v = std::move(value)]() mutable {
                    std::move(h)(error, std::move(v));
                });
            }
            Handler handler;
            F work;
        };
        to->submit(std::make_unique<Job>(std::move(handler), std::move(work)));
    };
    std::optional<T> value =
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<T>)>(
            std::move(initiate), asio::use_awaitable, &lane, std::move(fn));
    co_return std::move(*value);
}

// Hands fn to the lane and returns at once, without waiting for it; fn
// reports its own outcome (an exception it throws is dropped). The jobs of
// a lane of one thread run one after another, in the order handed over.
template <class F>
void run_detached(BlockingLane& lane, F fn) {
    struct Job final : detail::BlockingJob {
        explicit Job(F f) : work(std::move(f)) {}
        void run() noexcept override {
            try {
                work();
            } catch (...) {
            }
        }
        F work;
    };
    lane.submit(std::make_unique<Job>(std::move(fn)));
}

template <class F>
Task<std::invoke_result_t<F&>> run_blocking(F fn) {
    return run_blocking(shared_blocking_lane(), std::move(fn));
}

}  // namespace tallyvane::rt
