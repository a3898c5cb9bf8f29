// How long the commands and the alerts wait while a pattern feed is stuck in
// its connect and the page presses Reconnect three times and then saves a
// filter (the case of tests/support/scenarios/stuck_handover.hpp, on the
// real feed tasks and commands against our loopback feed server). The
// alerts arrive every 0.2 s, so a gap near 0.2 s means no alert waited.
// Argument 1: the pattern feed stuck; 0: the floor, the same calls and alerts
// with every feed's server answering.
//
//   slowest_answer_ms: the longest a call of the five waited for its answer
//   longest_alert_gap_ms: the longest time without an alert from the first
//     call until 10 alerts after the last answer
#include <benchmark/benchmark.h>

#include "tests/support/scenarios/stuck_handover.hpp"

namespace tallyvane {
namespace {

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_StuckPatternFeedHandOver(benchmark::State& state) {
    double slowest = 0, gap = 0;
    for (auto _ : state) {
        const test::HandOverRun run = test::run_stuck_pattern_handover(state.range(0) == 1);
        if (!run.started) {
            state.SkipWithError("the feeds did not start");
            return;
        }
        for (const auto& a : run.answers) {
            if (!a.outcome.ok) {
                state.SkipWithError((a.name + " failed: " + a.outcome.text).c_str());
                return;
            }
        }
        slowest = std::max(slowest, ms(run.slowest_answer));
        gap = std::max(gap, ms(run.longest_alert_gap));
        state.SetIterationTime(std::chrono::duration<double>(run.slowest_answer).count());
    }
    state.counters["slowest_answer_ms"] = slowest;
    state.counters["longest_alert_gap_ms"] = gap;
}
BENCHMARK(BM_StuckPatternFeedHandOver)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tallyvane
