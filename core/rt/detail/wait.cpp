/*
 * Cancels waiters and rations, per thread, the ready waits that skip suspending.
 */
#include "core/rt/detail/wait.hpp"

#include <algorithm>

#include <boost/asio/error.hpp>

namespace tallyvane::rt::detail {

namespace asio = boost::asio;

void cancel_waiter(const std::weak_ptr<SyncState>& ws, const std::weak_ptr<WaitNode>& wn, WaitList* list) {
    auto st = ws.lock();
    auto node = wn.lock();
    if (!st || !node) return;
    std::vector<WaitNodePtr> wake;
    {
        std::lock_guard lk(st->mutex);
        auto it = std::find(list->begin(), list->end(), node);
        // Absent: a notifier took it and will complete it; aborting here would resume it twice.
        if (it == list->end()) return;
        list->erase(it);
        st->on_waiter_cancelled(wake);
    }
    node->complete(asio::error::operation_aborted, Resume::Anywhere);
    complete_all(wake);
}

bool fast_path_allowed() {
    thread_local unsigned in_a_row = 0;
    // Calls 1 to 31 return true; the 32nd resets the count and returns false.
    if (++in_a_row < kFastPathBudget) return true;
    in_a_row = 0;
    return false;
}

}  // namespace tallyvane::rt::detail
