// The whole alert path of the back end: a text frame sent by the loopback
// feed server, read by the WebSocket client, decoded, handed over the event
// channel, filtered, appended to the capped alert list and emitted as
// "new-alert" (to a counting emitter).
#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "app/feeds/alert_feed.hpp"
#include "tests/support/servers/feed_samples.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

class CountingEmitter final : public host::EventEmitter {
public:
    void emit(std::string_view event, std::string payload_json) override {
        if (event == "new-alert") {
            bytes_.fetch_add(payload_json.size(), std::memory_order_relaxed);
            count_.fetch_add(1, std::memory_order_release);
        }
    }
    std::uint64_t count() const { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint64_t> bytes_{0};
};

struct Pipeline {
    test::WsTestServer server;
    std::shared_ptr<CountingEmitter> app = std::make_shared<CountingEmitter>();
    rt::Sender<ReconnectConfig> reconnect;
    rt::TaskHandle task;

    Pipeline() {
        auto alerts = std::make_shared<rt::AsyncMutex<AlertList>>();
        auto settings = std::make_shared<rt::AsyncRwLock<RuntimeSettings>>();
        auto notify = std::make_shared<rt::Notify>();
        auto status = std::make_shared<rt::AsyncMutex<bool>>(false);
        auto [tx, rx] = rt::make_channel<ReconnectConfig>(1);
        reconnect = std::move(tx);
        ReconnectConfig config{server.url(test::kAlertsPath), std::nullopt, "ws", ""};
        AlertFeedContext context{app, alerts, settings, notify, status, {}};
        task = rt::spawn(rt::feed_executor(), start_consumer(std::move(context), std::move(config), std::move(rx)));
        test::wait_until([&] { return server.push(test::kAlertsPath, {}); });
    }
    ~Pipeline() {
        task.abort();
        task.wait_done(5s);
    }
    void wait_for(std::uint64_t n) const {
        while (app->count() < n) std::this_thread::yield();
    }
};

// Sustained rate: a burst of alerts per iteration, as fast as the server can
// write them and the back end take them.
void BM_AlertsThroughTheBackEnd(benchmark::State& state) {
    Pipeline p;
    const auto burst = static_cast<std::size_t>(state.range(0));
    const std::string frame = test::alert_message("BENCH", 'B');
    std::uint64_t target = 0;
    for (auto _ : state) {
        target += burst;
        p.server.push(test::kAlertsPath, {test::ServerStep::repeat(frame, burst)});
        p.wait_for(target);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(target));
    state.counters["alerts_per_s"] = benchmark::Counter(static_cast<double>(target), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AlertsThroughTheBackEnd)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Latency at low load: one alert at a time, from the server's send to the
// emit of "new-alert".
void BM_OneAlertLatency(benchmark::State& state) {
    Pipeline p;
    const std::string frame = test::alert_message("BENCH", 'A');
    std::uint64_t target = 0;
    for (auto _ : state) {
        ++target;
        p.server.push(test::kAlertsPath, {test::ServerStep::text(frame)});
        p.wait_for(target);
    }
}
BENCHMARK(BM_OneAlertLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace tallyvane
