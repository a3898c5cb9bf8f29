// The QUIC alert client on loopback: time from the start of a session to the
// accepted login, and messages per second through the client.
#include <benchmark/benchmark.h>

#include "core/src/quic_consumer.hpp"
#include "core/runtime.hpp"
#include "tests/support/servers/quic_test_server.hpp"

namespace {

using namespace tallyvane;

// Builds the client settings for one test server: its URL, a fixed key, the feed's ALPN, and the
// test CA file the client uses to verify the server's certificate.
quic_feed::SessionSettings settings_for(const test::QuicTestServer& server) {
    quic_feed::SessionSettings s;
    s.url = server.url();
    s.api_key = std::string("bench-key");
    s.client.alpn = std::string(quic_feed::kAlpn);
    s.client.extra_ca_file = test::quic_test_certificates().ca_file;
    return s;
}

// One alert message as the server sends it.
std::string alert_payload() {
    // Adjacent raw literals join into one JSON alert envelope, and every stream sends this same
    // text, so each message decodes alike.
    return R"({"type":"Alert","data":{"timestamp":"2025-01-15T14:31:05Z","symbol":"ACME","alert_type":"hod_break",)"
           R"("alert_type_code":"H","alert_type_display":"HOD Break","price":12.5,"move_amount":0.5,)"
           R"("move_percent":4.2,"volume":1500000,"volume_display":"1.5M","volume_ratio":3.2,"tier":{"A":{}},)"
           R"("tier_display":"Tier A","details":"Breaking the high of day on volume","recommendation":"TAKE",)"
           R"("confidence_score":0.8,"reasoning":["volume","trend"]}})";
}

// Connection start to the accepted login (includes the handshake, the login
// line and the reply), then the close.
void BM_QuicHandshakeToAuthenticated(benchmark::State& state) {
    // One server serves all 50 iterations; each iteration opens and closes a new session against
    // it.
    test::QuicTestServer server;
    auto settings = settings_for(server);
    for (auto _ : state) {
        // A fresh stop watch per iteration: the authenticated hook sets it true, which ends
        // run_session just after login, so each iteration is one handshake and login followed by
        // the close.
        auto [stop_tx, stop_rx] = rt::make_watch(false);
        std::chrono::steady_clock::time_point start, authed;
        quic_feed::SessionHooks hooks;
        hooks.authenticated = [&]() -> rt::Task<void> {
            authed = std::chrono::steady_clock::now();
            stop_tx.send(true);
            co_return;
        };
        hooks.message = [](std::string, quic::SendStream&) -> rt::Task<void> { co_return; };
        auto body = [&]() -> rt::Task<Result<void>> {
            // The start is stamped inside the task, when block_on first runs it, so building the
            // coroutine is not timed.
            start = std::chrono::steady_clock::now();
            co_return co_await quic_feed::run_session(settings, stop_rx, hooks);
        };
        auto r = rt::block_on(body());
        // A failed session ends the loop with its error instead of reporting an interval whose end
        // was never stamped.
        if (!r) {
            state.SkipWithError(r.error().c_str());
            break;
        }
        // With manual time, only start to authenticated counts; the close that follows is
        // excluded.
        state.SetIterationTime(std::chrono::duration<double>(authed - start).count());
    }
}
BENCHMARK(BM_QuicHandshakeToAuthenticated)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// A server session that sends n alert messages, one stream each.
test::QuicTestServer::Options alert_streams(int n) {
    test::QuicTestSession session;
    // Each alert is framed onto its own stream, giving n streams in a single session.
    for (int i = 0; i < n; ++i) session.streams.push_back({test::framed(alert_payload())});
    test::QuicTestServer::Options o;
    o.sessions = {session};
    return o;
}

// Messages read off their streams and handed on, per second.
void BM_QuicMessagesPerSecond(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const test::QuicTestServer::Options o = alert_streams(n);
    std::int64_t total = 0;
    for (auto _ : state) {
        // Server start-up, settings and hook setup happen with timing paused.
        state.PauseTiming();
        test::QuicTestServer server(o);
        auto settings = settings_for(server);
        auto [stop_tx, stop_rx] = rt::make_watch(false);
        int count = 0;
        std::chrono::steady_clock::time_point first, last;
        quic_feed::SessionHooks hooks;
        hooks.authenticated = []() -> rt::Task<void> { co_return; };
        hooks.message = [&](std::string, quic::SendStream&) -> rt::Task<void> {
            // The interval runs from the first message to the n-th, so the handshake and login are
            // outside it; reaching n also stops the session.
            if (count == 0) first = std::chrono::steady_clock::now();
            if (++count == n) {
                last = std::chrono::steady_clock::now();
                stop_tx.send(true);
            }
            co_return;
        };
        auto body = [&]() -> rt::Task<Result<void>> {
            co_return co_await quic_feed::run_session(settings, stop_rx, hooks);
        };
        state.ResumeTiming();
        auto r = rt::block_on(body());
        if (!r) {
            state.SkipWithError(r.error().c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(last - first).count());
        // The total of items across iterations feeds the items-per-second rate: 3 iterations of
        // 20,000 messages give 60,000 items over the summed manual times.
        total += n;
    }
    state.SetItemsProcessed(total);
}
BENCHMARK(BM_QuicMessagesPerSecond)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {

using namespace tallyvane;

// Alerts through the whole client: message streams, the envelope decoder
// and the alert event channel, counted where the alert feed task reads them.
void BM_QuicConsumerAlertsPerSecond(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const test::QuicTestServer::Options o = alert_streams(n);
    std::int64_t total = 0;
    for (auto _ : state) {
        test::QuicTestServer server(o);
        QuicConsumerTesting testing;
        testing.extra_ca_file = test::quic_test_certificates().ca_file;
        // The whole consumer path delivers into a channel of kAlertEventCapacity, which consume
        // drains as the alert feed task would.
        auto [tx, rx] = rt::make_channel<AlertEvent>(kAlertEventCapacity);
        auto [stop_tx, stop_rx] = rt::make_watch(false);
        auto consume = [&]() -> rt::Task<double> {
            int rows = 0;
            std::chrono::steady_clock::time_point first;
            while (rows < n) {
                auto ev = co_await rx.recv();
                // A closed channel ends the count early; the interval then covers fewer than n
                // rows.
                if (!ev) break;
                // Only events whose variant index is 0 are counted as rows; every other kind is
                // skipped.
                if (ev->index() != 0) continue;
                // The clock starts at the first counted row, leaving connection and login out of
                // the measured seconds.
                if (rows++ == 0) first = std::chrono::steady_clock::now();
            }
            co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
        };
        // The consumer is spawned before consume blocks on the channel, and owns the sending end
        // from then on.
        auto task = rt::spawn(QuicConsumer::run(QuicConsumer(server.url(), std::string("k"), testing), std::move(tx),
                                                std::move(stop_rx)));
        double seconds = rt::block_on(consume());
        // Stop is sent only after n rows are counted, then the task gets up to 10 seconds to
        // finish before the server leaves scope.
        stop_tx.send(true);
        task.wait_done(std::chrono::seconds(10));
        state.SetIterationTime(seconds);
        total += n;
    }
    state.SetItemsProcessed(total);
}
BENCHMARK(BM_QuicConsumerAlertsPerSecond)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
