// The wait machinery that every primitive of the run time is built on: a
// primitive keeps its data and its lists of suspended tasks in a SyncState
// under one mutex; a task waits with async_wait (after the fast path
// ready_now), and whoever makes the wait come true takes the nodes out of the
// list under the lock and completes them after unlocking.
//
//     struct State final : detail::SyncState { bool set = false; detail::WaitList waiters; };
//     // waiting:  auto take = [&st] { return std::exchange(st->set, false); };
//     //           if (!detail::ready_now(cs, *st, take)) co_await detail::async_wait(st, &st->waiters, 0, take);
//     // waking:   std::vector<detail::WaitNodePtr> wake;
//     //           { std::lock_guard lk(st->mutex); st->set = true; detail::take_all(st->waiters, wake); }
//     //           detail::complete_all(wake);
//
// Not for use outside core/rt: a module of its own that offers a readiness
// wait to rt::first_ready does so through core/rt/ready.hpp.

#pragma once

#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "core/rt/task.hpp"

namespace tallyvane::rt::detail {

// Where a woken task resumes.
enum class Resume {
    // Queued for any free worker of the pool.
    Anywhere,
    // Called on a pool thread: on that thread, once the handler running there
    // returns, with no wake-up of another worker. For wakers that suspend
    // soon after without blocking (a value handed from one task to the next).
    // Called from any other thread: as Anywhere.
    Here,
};

// One suspended task in a wait list.
class WaitNode {
public:
    virtual ~WaitNode() = default;
    // Resumes the task (on its own executor) with ec. Called exactly once, by
    // whoever removed the node from its list, without the list's lock held.
    virtual void complete(boost::system::error_code ec, Resume how) = 0;
    std::int64_t key = 0;  // per-primitive data: reader/writer, deadline
};
using WaitNodePtr = std::shared_ptr<WaitNode>;
using WaitList = std::list<WaitNodePtr>;

// Shared state of a primitive: the lock that guards its data and wait lists.
struct SyncState {
    virtual ~SyncState() = default;
    // Called under mutex after a waiter was removed by cancellation; may hand
    // out what that waiter held back (readers queued behind a writer).
    virtual void on_waiter_cancelled(std::vector<WaitNodePtr>& wake) { (void)wake; }
    std::mutex mutex;
};

// Moves every node of list into out, oldest first; called under the list's lock.
inline void take_all(WaitList& list, std::vector<WaitNodePtr>& out) {
    out.assign(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    list.clear();
}

inline void complete_all(std::vector<WaitNodePtr>& nodes, Resume how = Resume::Anywhere) {
    for (auto& n : nodes) n->complete({}, how);
    nodes.clear();
}

// Removes node from its list and resumes it with operation_aborted; nothing
// when it was already taken out (it is being resumed normally then).
void cancel_waiter(const std::weak_ptr<SyncState>& ws, const std::weak_ptr<WaitNode>& wn, WaitList* list);

template <class Handler>
class HandlerNode final : public WaitNode {
public:
    HandlerNode(Handler h, const boost::asio::any_io_executor& fallback)
        : handler_(std::move(h)),
          ex_(boost::asio::get_associated_executor(handler_, fallback)),
          work_(boost::asio::prefer(ex_, boost::asio::execution::outstanding_work.tracked)) {}

    boost::asio::cancellation_slot slot() { return boost::asio::get_associated_cancellation_slot(handler_); }

    void complete(boost::system::error_code ec, Resume how) override {
        auto ex = ex_;
        auto resume = [h = std::move(handler_), work = std::move(work_), ec]() mutable {
            // Runs on the task's strand, where cancellation is emitted too.
            boost::asio::get_associated_cancellation_slot(h).clear();
            std::move(h)(ec);
        };
        if (how == Resume::Here) boost::asio::defer(ex, std::move(resume));
        else boost::asio::post(ex, std::move(resume));
    }

private:
    Handler handler_;
    boost::asio::any_io_executor ex_;
    boost::asio::any_io_executor work_;
};

// Suspends the calling task on list until a notifier completes it. try_now()
// runs under st->mutex first: when it returns true the wait completes at once
// (try_now may take what it waits for, e.g. the lock; given a std::int64_t&
// it may set the node's key under the lock). Throws
// operation_aborted when cancelled while waiting.
template <class TryNow>
auto async_wait(std::shared_ptr<SyncState> st, WaitList* list, std::int64_t key, TryNow try_now) {
    namespace asio = boost::asio;
    return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
        [st = std::move(st), list, key, try_now = std::move(try_now)](auto handler) mutable {
            using H = std::decay_t<decltype(handler)>;
            auto node = std::make_shared<HandlerNode<H>>(std::move(handler), executor());
            node->key = key;
            std::unique_lock lk(st->mutex);
            bool now;
            if constexpr (std::is_invocable_v<TryNow&, std::int64_t&>)
                now = try_now(node->key);  // may set the key under the lock
            else now = try_now();
            if (now) {
                lk.unlock();
                node->complete({}, Resume::Here);  // this task, which is suspending
                return;
            }
            auto slot = node->slot();
            if (slot.is_connected()) {
                slot.assign([ws = std::weak_ptr<SyncState>(st), wn = std::weak_ptr<WaitNode>(node),
                             list](asio::cancellation_type_t type) {
                    if (type != asio::cancellation_type::none) cancel_waiter(ws, wn, list);
                });
            }
            list->push_back(std::move(node));
        },
        asio::use_awaitable);
}

// Ready waits completed in a row on this thread without suspending. When
// the budget is used up the next ready wait takes the suspending path once,
// so that what is queued behind the task on its strand (an abort, another
// handler) gets its turn even while every wait of the task is ready.
inline constexpr unsigned kFastPathBudget = 32;
bool fast_path_allowed();

// The fast path of a wait: when the calling task is not being cancelled and
// the budget allows, runs try_now under st.mutex and returns its answer
// (true: the wait is over without suspending). False means: take the
// suspending path (async_wait), which also reports a pending cancellation.
template <class TryNow>
bool ready_now(const boost::asio::cancellation_state& cs, SyncState& st, TryNow& try_now) {
    if (cs.cancelled() != boost::asio::cancellation_type::none) return false;
    if (!fast_path_allowed()) return false;
    std::lock_guard lk(st.mutex);
    return try_now();
}

}  // namespace tallyvane::rt::detail
