// One task waiting on the lists of two primitives at once, woken by the first
// of them that turns ready: the suspending half of rt::first_ready.
//
//     std::size_t which = co_await detail::wait_either(rx.ready_source(), watch.ready_source());

#pragma once

#include <cstddef>

#include "core/rt/ready.hpp"
#include "core/rt/task.hpp"

namespace tallyvane::rt::detail {

// Suspends the calling task until a or b is ready; completes with the index
// of the one that woke it. Throws operation_aborted when cancelled.
Task<std::size_t> wait_either(ReadySource a, ReadySource b);

}  // namespace tallyvane::rt::detail
