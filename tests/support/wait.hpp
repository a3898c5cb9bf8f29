// Polling for a condition that another thread or process makes true.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace tallyvane::test {

// Polls pred until it holds or the timeout passes; true when it held. The
// pause between polls starts at 1 ms and doubles up to 20 ms, so a quick
// condition is seen at once and a slow one (a window appearing, a process
// starting) is not polled in a busy loop.
template <class Pred>
bool wait_until(Pred&& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::chrono::milliseconds pause(1);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace tallyvane::test
