#include "core/rt/task.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

#include "core/log.hpp"

namespace tallyvane::rt {

namespace asio = boost::asio;

boost::asio::any_io_executor executor() {
    // Never destroyed: tasks may still run while static objects are torn
    // down at exit, and the pool lives for the whole process anyway.
    static asio::thread_pool* pool = [] {
        unsigned n = std::thread::hardware_concurrency();
        return new asio::thread_pool(n == 0 ? 1 : n);
    }();
    return pool->get_executor();
}

namespace {

// An executor of one thread of its own, with its own queue, named `name`,
// living until the process ends (never destroyed, like the pool).
asio::io_context* own_thread(const char* name) {
    // The pool first: threads started from this thread would take its name.
    (void)executor();
    auto* ctx = new asio::io_context(1);
    std::thread([ctx, name] {
        pthread_setname_np(pthread_self(), name);
        auto work = asio::make_work_guard(*ctx);
        ctx->run();
    }).detach();
    return ctx;
}

}  // namespace

boost::asio::any_io_executor feed_executor() {
    static asio::io_context* context = own_thread("tv-alert-feed");
    return context->get_executor();
}

// ---------------------------------------------------------------------------
// Tasks

struct TaskHandle::State {
    asio::any_io_executor strand;
    asio::cancellation_signal signal;  // used on the strand only
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable cv;
};

void TaskHandle::abort() const {
    if (!st_ || st_->done.load()) return;
    asio::post(st_->strand, [st = st_] {
        // On the task's strand: the task is suspended (or finished) here.
        if (!st->done.load()) st->signal.emit(asio::cancellation_type::terminal);
    });
}

bool TaskHandle::done() const { return st_ && st_->done.load(); }

bool TaskHandle::wait_done(std::chrono::milliseconds timeout) const {
    if (!st_) return false;
    std::unique_lock lk(st_->mutex);
    return st_->cv.wait_for(lk, timeout, [&] { return st_->done.load(); });
}

asio::strand<asio::any_io_executor> make_task_strand(const asio::any_io_executor& ex) {
    // The strand schedules itself on its inner executor with the inner
    // executor's properties; post() still asks for a fork explicitly.
    return asio::make_strand(asio::prefer(ex, asio::execution::relationship.continuation));
}

TaskHandle spawn(Task<void> task) { return spawn(executor(), std::move(task)); }

TaskHandle spawn(boost::asio::any_io_executor ex, Task<void> task) {
    auto st = std::make_shared<TaskHandle::State>();
    st->strand = make_task_strand(ex);
    asio::co_spawn(st->strand, std::move(task),
                   asio::bind_cancellation_slot(st->signal.slot(), [st](std::exception_ptr e) {
                       if (e) {
                           try {
                               std::rethrow_exception(e);
                           } catch (const boost::system::system_error& err) {
                               if (err.code() != asio::error::operation_aborted)
                                   log::get(log::kGuiTarget)->error("Task ended by an exception: {}", err.what());
                           } catch (const std::exception& err) {
                               log::get(log::kGuiTarget)->error("Task ended by an exception: {}", err.what());
                           } catch (...) {
                               log::get(log::kGuiTarget)->error("Task ended by an exception");
                           }
                       }
                       {
                           std::lock_guard lk(st->mutex);
                           st->done.store(true);
                       }
                       st->cv.notify_all();
                   }));
    return TaskHandle(std::move(st));
}

}  // namespace tallyvane::rt
