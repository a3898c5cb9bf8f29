// fetch_recent_alerts through the program's dispatcher against the tests'
// loopback REST server, with 50 and with 1,000 rows. Besides the wall time
// per call it reports the server's own part (from the request's last byte to
// the reply's last byte) and the command's own part (the rest: the task, the
// blocking-pool hop, the transfer set-up and connection, reading, converting
// and writing the rows, settling the call). Two more benchmarks time the
// exchange alone and the rows alone.
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>

#include "app/http/http_client.hpp"
#include "app/rest/recent_alerts.hpp"
#include "bench/history_rows.hpp"
#include "core/log.hpp"
#include "tests/support/command_runner.hpp"
#include "tests/support/servers/http_test_server.hpp"
#include "tests/support/test_env.hpp"
#include "types/json.hpp"

namespace tallyvane {
namespace {

using Clock = std::chrono::steady_clock;

std::string history(int rows) {
    std::string body = "[";
    for (int i = 0; i < rows; ++i) {
        if (i) body += ',';
        body += bench::history_row(i);
    }
    return body + "]";
}

void fetch_recent_alerts(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    log::set_sink(std::make_shared<spdlog::sinks::null_sink_mt>());
    test::NoProxyEnv no_proxy;
    test::TempDir dir;
    test::HttpTestServer server;
    server.on("/api/alerts/recent", test::HttpReply::json(history(rows)));
    RuntimeSettings settings;
    settings.api_url = server.base();
    settings.api_key = "bench-key";
    settings.startup_alerts_limit = rows;
    test::StateHarness harness(settings, dir.path() / "alert_cache.json");

    Clock::duration total{}, served{};
    std::size_t seen = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto out = harness.call("fetch_recent_alerts");
        total += Clock::now() - start;
        if (!out.ok) {
            state.SkipWithError(out.text.c_str());
            break;
        }
        benchmark::DoNotOptimize(out.text.data());
        // The server notes its time just after the last byte went out.
        state.PauseTiming();
        for (;;) {
            auto times = server.server_times();
            if (times.size() > seen && times.back().count() > 0) {
                served += times.back();
                seen = times.size();
                break;
            }
            std::this_thread::yield();
        }
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    auto us = [n](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
    state.counters["command_us"] = us(total - served);
    state.counters["server_us"] = us(served);
    state.counters["target_us"] = 1000.0 + 2.0 * rows;
    state.SetItemsProcessed(state.iterations() * rows);
}

BENCHMARK(fetch_recent_alerts)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace tallyvane

namespace tallyvane {
namespace {

// The parts of the command's own time: one exchange with the loopback server
// on the calling thread (no task, no pool), and the reading, conversion and
// writing of the rows (no exchange).
void http_exchange(benchmark::State& state) {
    test::NoProxyEnv no_proxy;
    test::HttpTestServer server;
    server.on("/api/alerts/recent", test::HttpReply::json(history(static_cast<int>(state.range(0)))));
    http::Request request;
    request.url = server.base() + "/api/alerts/recent";
    for (auto _ : state) {
        auto outcome = http::exchange_blocking(request, http::Options{});
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(http_exchange)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void recent_alert_rows(benchmark::State& state) {
    const std::string body = history(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto rows = read_recent_alerts_body(body);
        std::string answer;
        json::Writer w(answer);
        w.begin_array();
        for (auto& row : *rows) recent_alert_to_row(std::move(row)).serialize(w);
        w.end_array();
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(recent_alert_rows)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tallyvane
