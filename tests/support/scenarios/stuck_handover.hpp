// A pattern feed stuck in its connect, with the alert feed live and the page
// pressing Reconnect: the three feed tasks and the settings commands on one
// application state, as the program runs them, against our loopback feed
// server. The pattern feed's server takes the connection and never answers
// the upgrade; the alert feed sends an alert every 0.2 s. The page presses
// Reconnect three times, then clicks a filter pill (a save that changes no
// connection key) and reads the settings, the calls 0.1 s apart, each
// answered when it is (the page does not wait for one answer before its next
// call).
//
// Each Reconnect hands the pattern feed its address while holding the
// settings read lock, the save's write lock queues behind it, and the alert
// feed reads the settings for every alert: a hand-over that waited for the
// stuck connect would stop the commands and the alerts until the connect gave
// up (30 s).
//
//   test::LogCapture logs;
//   const test::HandOverRun run = test::run_stuck_pattern_handover();
//
// The feed tests check what it did; a benchmark reports how long it took.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/command_runner.hpp"

namespace tallyvane::test {

struct HandOverRun {
    struct Answer {
        std::string name;
        CommandOutcome outcome;
        std::chrono::steady_clock::duration took{};
    };
    std::vector<Answer> answers;  // in the order the calls were made
    // Alerts that reached the page after the last answer, within 10 s (the
    // run waits for 10).
    std::size_t alerts_after_answers = 0;
    // The longest time without an alert from the first call until the run
    // ended, and the longest time a call waited for its answer.
    std::chrono::steady_clock::duration longest_alert_gap{};
    std::chrono::steady_clock::duration slowest_answer{};
    // Upgrade requests the pattern feed's server took.
    std::size_t pattern_connections = 0;
    // False when the feeds did not start (no alerts, or the pattern feed
    // never connected within 10 s); the rest is then empty.
    bool started = false;
};

// Runs the case above once, in a configuration folder of its own with no
// session bus (the save's secret-store step fails at once). With stuck
// false, the pattern feed's server answers its upgrades like the others:
// the same calls and alerts with nothing stuck, the floor of the figures.
HandOverRun run_stuck_pattern_handover(bool stuck = true);

}  // namespace tallyvane::test
