// The three feed tasks and the settings commands on one application state,
// as the program runs them, against our loopback feed server: a pattern feed
// stuck in its connect holds up neither the commands nor the alerts (the
// case is described in tests/support/scenarios/stuck_handover.hpp; the
// benchmark handover_bench reports how long its answers and alert gaps take).
#include <gtest/gtest.h>

#include "tests/support/scenarios/stuck_handover.hpp"
#include "tests/support/test_env.hpp"

namespace tallyvane {
namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST(FeedHandOver, AStuckPatternConnectHoldsUpNeitherCommandsNorAlerts) {
    test::LogCapture logs;
    const test::HandOverRun run = test::run_stuck_pattern_handover();
    ASSERT_TRUE(run.started) << logs.joined();
    ASSERT_EQ(run.answers.size(), 5u);
    for (const auto& a : run.answers) EXPECT_TRUE(a.outcome.ok) << a.name << ": " << a.outcome.text;
    std::printf("longest wait for a command: %.3f s; longest gap between alerts: %.3f s\n", seconds(run.slowest_answer),
                seconds(run.longest_alert_gap));
    // Alerts went on after the answers.
    EXPECT_GE(run.alerts_after_answers, 10u);
    // All of it happened while the stuck connects were still waiting: none of
    // them gave up (a hand-over that waited for one would have been answered
    // only after its connect failed), and each Reconnect left the pattern
    // feed's attempt and started another on a connection of its own.
    EXPECT_TRUE(logs.matching("Failed to connect to pattern WebSocket").empty()) << logs.joined();
    EXPECT_EQ(logs.matching("Pattern consumer: reconnect requested with new config").size(), 3u);
    EXPECT_EQ(logs.matching("Connecting to pattern WebSocket: ").size(), 4u);
    EXPECT_EQ(run.pattern_connections, 4u);
}

}  // namespace
}  // namespace tallyvane
