// Blocking work off the async run time's worker threads: a libcurl transfer,
// a round trip to the secret store over D-Bus, waiting for a child process.
//
// run_blocking(fn) runs fn on a thread of a separate pool and suspends the
// calling task until fn has returned; the task then resumes on its own
// strand with fn's value (or fn's exception rethrown). The pool grows by one
// thread whenever every thread is busy, so one slow job (a server that takes
// its whole time limit) never holds back another, and a thread that has been
// idle for 30 seconds ends.
//
//     auto work = [url] { return http_get(url); };
//     Result<Response> answer = co_await rt::run_blocking(std::move(work));
//
// Pass fn as a named value (co_await run_blocking(std::move(work))), not as
// a lambda written inside the co_await expression: GCC 12 destroys such a
// temporary twice.
#pragma once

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

// Hands the job to an idle thread of the pool, or to a new one.
void submit_blocking(std::unique_ptr<BlockingJob> job);

}  // namespace detail

template <class F>
Task<std::invoke_result_t<F&>> run_blocking(F fn) {
    using T = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<T>, "run_blocking needs a value to hand back");
    namespace asio = boost::asio;
    auto initiate = [](auto handler, F work) {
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
        detail::submit_blocking(std::make_unique<Job>(std::move(handler), std::move(work)));
    };
    std::optional<T> value =
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<T>)>(
            std::move(initiate), asio::use_awaitable, std::move(fn));
    co_return std::move(*value);
}

}  // namespace tallyvane::rt
