// Time: all waiting on time goes through rt::sleep. Components that pause
// take the duration as a parameter or in an options struct (defaulting to the
// production value), so tests can pass short values; or a test installs a
// ManualClock, after which rt::sleep waits on virtual time that the test
// moves on with ManualClock::advance, with no real waiting at all.
//
//     co_await rt::sleep(std::chrono::seconds(5));
//     // in a test:
//     rt::ManualClock clock;
//     clock.wait_for_sleepers(1);
//     clock.advance(std::chrono::seconds(5));   // ends that sleep

#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "core/rt/task.hpp"

namespace tallyvane::rt {

// Suspends the task for d (or, with a ManualClock installed, until virtual
// time has moved on by d). d <= 0 completes at once.
Task<void> sleep(std::chrono::steady_clock::duration d);

// While an instance exists, rt::sleep waits on this clock's virtual time
// instead of the real clock: a sleep of d started at virtual time t ends when
// advance() has moved the time to t + d or beyond. One instance at a time.
// Destroying it ends every sleep still pending (as if time had run out).
class ManualClock {
public:
    ManualClock();
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    // Moves virtual time on by d and ends the sleeps that are due.
    void advance(std::chrono::steady_clock::duration d);
    // Virtual time since the clock was made.
    std::chrono::steady_clock::duration now() const;
    // Number of tasks sleeping on the clock now.
    std::size_t sleepers() const;
    // Blocks the calling (test) thread until at least n tasks sleep on the
    // clock, or the real timeout passes; returns whether they do.
    bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct State;

private:
    std::shared_ptr<State> st_;
};

}  // namespace tallyvane::rt
