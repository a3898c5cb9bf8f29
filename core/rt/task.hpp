// Tasks: coroutines (rt::Task<T>, an awaitable of Boost.Asio) run on one
// shared multi-threaded pool, each on a strand of its own, with a handle to
// abort them, and block_on for code outside the pool.
//
//     rt::Task<void> work(rt::Receiver<int> rx) { while (auto v = co_await rx.recv()) use(*v); }
//     rt::TaskHandle handle = rt::spawn(work(std::move(rx)));
//     handle.abort();  // the wait it is suspended in ends with operation_aborted
//     int n = rt::block_on(count());  // a test or start-up code, off the pool
//
// Every waiting operation of the run time suspends the calling task, never a
// thread, and honours cancellation: when a task is aborted (TaskHandle::abort)
// the wait it is suspended in ends with boost::asio::error::operation_aborted,
// thrown as boost::system::system_error, so the task unwinds and releases
// everything it holds (a value it was trying to send, a Sender copy, a lock
// guard).
//
// Pitfalls with g++ 12 coroutines:
// - A braced aggregate temporary inside a co_await expression is destroyed
//   twice (heap corruption): `co_await tx.send(Config{"a", b})` crashes.
//   Build the value in a named local first, then `co_await tx.send(std::move(v))`.
//   The same holds for a lambda written in the co_await expression, and for a
//   default argument of class type (`Options options = {}`) of a coroutine
//   awaited there: give such a coroutine an overload without the argument.
//
// A coroutine lambda's captures live in the closure object, not in the
// coroutine frame (only the parameters are copied there), so the closure must
// outlive the task. A named lambda whose task is awaited (or run by block_on)
// in the scope that holds it is safe, and so is a closure kept in an object
// that outlives the awaited task:
//     auto body = [&]() -> rt::Task<int> { co_return co_await count(rx); };
//     int n = rt::block_on(body());
// A temporary lambda is gone at the end of its full expression: a task of it
// that is spawned, returned or otherwise runs on past that point reads freed
// memory when it touches a capture, as in
// `rt::spawn([&rx]() -> rt::Task<void> { ... }())`. Give such a task its
// state as parameters of a lambda without captures:
// `rt::spawn([](rt::Receiver<int> rx) -> rt::Task<void> { ... }(std::move(rx)))`.

#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

namespace tallyvane::rt {

// The one coroutine type of the program: every coroutine, whether it runs on
// the pool, on a connection's strand or on a test's own I/O context, is a
// Task.
template <class T>
using Task = boost::asio::awaitable<T, boost::asio::any_io_executor>;

// The one shared pool: one worker thread per CPU core, created on first use,
// living for the whole process.
boost::asio::any_io_executor executor();

// One thread of its own with its own queue, started on first use and living
// for the whole process, for the alert feed's alert task: it filters, keeps
// and emits every alert the client hands over. The alert cache's writer runs
// here too (its file work goes to the blocking pool): the rows it copies and
// encodes are then made and freed on the thread whose memory the alerts keep
// in use. The client itself (its connection's reads and the decoding) runs
// on the shared pool: on a thread of its own, each read, wait and hand-over
// is a system call of that one thread, and on a virtual machine, where such
// calls are dear, a burst of 50,000 alerts a second fell seconds behind
// there, while the pool's threads share them out and keep up.
boost::asio::any_io_executor feed_executor();

// Handle of a spawned task. Dropping the handle detaches the task (it keeps
// running). Copies refer to the same task.
class TaskHandle {
public:
    TaskHandle() = default;

    // Asks the task to stop: the wait it is suspended in (or its next one)
    // ends with operation_aborted and the task unwinds. Thread-safe; does
    // nothing on an empty handle or a finished task.
    void abort() const;

    // True once the task's body has returned, thrown or been cancelled.
    bool done() const;

    // Blocks the calling thread until done() or the timeout; returns done().
    // For tests and outside threads only: never call it on a pool thread.
    bool wait_done(std::chrono::milliseconds timeout) const;

    struct State;

private:
    friend TaskHandle spawn(boost::asio::any_io_executor ex, Task<void> task);
    explicit TaskHandle(std::shared_ptr<State> st) : st_(std::move(st)) {}
    std::shared_ptr<State> st_;
};

// A strand on ex whose own scheduling stays on the thread at hand: handlers
// queued behind the running one (by itself or by other threads) run next on
// the same thread, and I/O completions on the thread that received them,
// without waking another worker. A post() to it still goes to any free
// worker. Tasks and connections each run on one.
boost::asio::strand<boost::asio::any_io_executor> make_task_strand(const boost::asio::any_io_executor& ex);

// Starts the task on the shared pool (or on ex). Each task runs on a strand
// of its own: it may move between worker threads at each wait, but never runs
// on two at once. An exception other than cancellation that escapes the task
// is logged at ERROR and ends it.
TaskHandle spawn(Task<void> task);
TaskHandle spawn(boost::asio::any_io_executor ex, Task<void> task);

template <class T>
using ValueOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

template <class T>
Task<std::optional<ValueOf<T>>> wrap_value(Task<T> t) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        co_return std::optional<std::monostate>(std::in_place);
    } else {
        co_return std::optional<T>(co_await std::move(t));
    }
}

}  // namespace detail

// Runs the task on the pool and blocks the calling thread until it ends,
// returning its value or rethrowing its exception. For tests and start-up code
// outside the pool: never call it on a pool thread.
template <class T>
T block_on(Task<T> task) {
    std::promise<ValueOf<T>> promise;
    auto future = promise.get_future();
    boost::asio::co_spawn(make_task_strand(executor()), detail::wrap_value(std::move(task)),
                          [&promise](std::exception_ptr e, std::optional<ValueOf<T>> v) {
                              if (e) promise.set_exception(e);
                              else promise.set_value(std::move(*v));
                          });
    if constexpr (std::is_void_v<T>) {
        future.get();
    } else {
        return future.get();
    }
}

}  // namespace tallyvane::rt
