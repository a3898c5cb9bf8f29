// The cost of one log call at a place in the source: a line written by
// spdlog alone (the cost before the limit on repeats), a line written
// through the limit, and a line the limit holds back at a flooded place (a
// junk frame's warning under a flood). Lines go to a sink that drops them.
// Beside them, the making safe of a peer's payload for the line
// (clip_payload), before any key is hidden and with the run's key hidden,
// which every payload is then searched for.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>

#include "core/log.hpp"
#include "core/log_text.hpp"

namespace tallyvane {
namespace {

const std::string kJunk = "expected value at line 1 column 1";

void spdlog_line(benchmark::State& state) {
    log::set_sink(std::make_shared<spdlog::sinks::null_sink_mt>());
    auto inner = log::get("bench::log")->inner();
    int i = 0;
    for (auto _ : state) inner->warn("Failed to parse WebSocket message: {} - {}", kJunk, ++i);
}
BENCHMARK(spdlog_line);

// Through the limit: with argument 1 the manual clock moves on by one line's
// share of a second each time, so that every line is written (the move is
// part of the figure); with 0 it stands still and, after the burst, every
// line is held back.
void limited_line(benchmark::State& state) {
    const bool written = state.range(0) == 1;
    log::set_sink(std::make_shared<spdlog::sinks::null_sink_mt>());
    log::ManualLogClock clock;
    auto logger = log::get("bench::log");
    int i = 0;
    for (auto _ : state) {
        if (written) clock.advance(std::chrono::seconds(1) / log::kLinesPerSecond);
        logger->warn("Failed to parse WebSocket message: {} - {}", kJunk, ++i);
    }
    state.SetLabel(written ? "written" : "held back");
}
BENCHMARK(limited_line)->Arg(1)->Arg(0);

// A junk frame's payload (33 bytes) and a large one (64 KiB), clipped for a
// line; argument 1: a key is hidden (registered after the runs without it,
// which then run first: a hidden key stays hidden).
void clip_peer_payload(benchmark::State& state) {
    const bool key_hidden = state.range(0) == 1;
    if (key_hidden) log::hide_secret("K1-0123456789abcdef0123456789abcdef");
    const std::string payload = state.range(1) == 0 ? kJunk : std::string(64 * 1024, 'x');
    for (auto _ : state) benchmark::DoNotOptimize(log::clip_payload(payload));
    state.SetLabel(std::string(key_hidden ? "key hidden" : "no key") + (state.range(1) == 0 ? ", junk" : ", 64 KiB"));
}
BENCHMARK(clip_peer_payload)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

}  // namespace
}  // namespace tallyvane
