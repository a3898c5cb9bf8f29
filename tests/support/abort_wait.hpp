// Aborting a task of the run time while it waits.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "core/runtime.hpp"

namespace tallyvane::test {

// Spawns a task that awaits the task wait() gives, aborts it 20 ms later
// (while it waits) and gives it 10 s to end. Succeeds when the task ended
// without going on past its wait.
template <class Wait>
::testing::AssertionResult abort_ends_the_wait(Wait wait) {
    const auto returned = std::make_shared<std::atomic<bool>>(false);
    auto h = rt::spawn([](Wait wait, std::shared_ptr<std::atomic<bool>> returned) -> rt::Task<void> {
        (void)co_await wait();
        *returned = true;
    }(std::move(wait), returned));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    h.abort();
    if (!h.wait_done(std::chrono::seconds(10))) return ::testing::AssertionFailure() << "the aborted task did not end";
    if (*returned) return ::testing::AssertionFailure() << "the aborted task went on past its wait";
    return ::testing::AssertionSuccess();
}

}  // namespace tallyvane::test
