// Readiness waits that take nothing, as rt::first_ready waits on them. A
// ReadySource names a primitive's shared state (whose mutex guards the
// check), its list of waiting tasks and the check that the wait would
// complete at once. The run time's primitives hand out their own
// (Receiver::ready_source, WatchReceiver::ready_source); ReadyWaiters gives a
// module outside the run time, such as a connection that queues what it
// reads, a source of its own and wakes the tasks waiting on it.
//
//     rt::ReadyWaiters waiters_;
//     rt::ReadySource ready_source() const { return waiters_.source([this] { return has_item(); }); }
//     // once an item is queued:
//     waiters_.wake_all();

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/rt/detail/wait.hpp"

namespace tallyvane::rt {

// A wait that takes nothing: the primitive's state, its list of waiting
// tasks and the check that the wait would complete at once (run under the
// state's mutex). Everything that makes the check true completes the list.
// An empty source (no state) counts as ready.
struct ReadySource {
    std::shared_ptr<detail::SyncState> st;
    detail::WaitList* list = nullptr;
    std::function<bool()> ready;
};

// The tasks waiting (in rt::first_ready) on the readiness of a module of
// its own. Copies share the one list.
class ReadyWaiters {
public:
    ReadyWaiters() : st_(std::make_shared<State>()) {}

    // A source over this list whose check is ready. ready runs under the
    // list's lock, from any thread: it must not block, and it reads only
    // what is safe to read from any thread (atomics).
    ReadySource source(std::function<bool()> ready) const { return {st_, &st_->waiters, std::move(ready)}; }

    // Resumes every task waiting on a source of this list; call it after
    // whatever makes their check true. Called on a pool thread, the tasks
    // resume on that thread once the running handler returns, without
    // waking another worker: for wakers whose handlers are short (a
    // connection's reader on its strand). Called from any other thread,
    // they resume on any free worker.
    void wake_all() const {
        std::vector<detail::WaitNodePtr> wake;
        {
            std::lock_guard lk(st_->mutex);
            if (st_->waiters.empty()) return;
            detail::take_all(st_->waiters, wake);
        }
        detail::complete_all(wake, detail::Resume::Here);
    }

private:
    struct State final : detail::SyncState {
        detail::WaitList waiters;
    };
    std::shared_ptr<State> st_;
};

}  // namespace tallyvane::rt
