// The QUIC alert client on loopback: time from the start of a session to the
// accepted login, and messages per second through the client.
#include <benchmark/benchmark.h>

#include "core/quic_consumer.hpp"
#include "core/runtime.hpp"
#include "tests/support/quic_test_server.hpp"

namespace {

using namespace tallyvane;

quic_feed::SessionSettings settings_for(const test::QuicTestServer& server) {
    quic_feed::SessionSettings s;
    s.url = server.url();
    s.api_key = std::string("bench-key");
    s.client.alpn = std::string(quic_feed::kAlpn);
    s.client.extra_ca_file = test::quic_test_certificates().ca_file;
    return s;
}

// A message of the size of a typical alert.
std::string alert_payload() {
    return R"({"type":"Alert","data":{"id":"a-000001","symbol":"ACME","alert_type":"price_spike","price":12.34,)"
           R"("change_percent":5.67,"volume":1234567,"relative_volume":3.2,"float_shares":45000000,)"
           R"("market_cap":987654321,"timestamp":"2026-12-15T08:39:50.123Z","headline":"ACME jumps on volume",)"
           R"("news_count":2,"quality_tier":"A"}})";
}

// Connection start to the accepted login (includes the handshake, the login
// line and the reply), then the close.
void BM_QuicHandshakeToAuthenticated(benchmark::State& state) {
    test::QuicTestServer server;
    auto settings = settings_for(server);
    for (auto _ : state) {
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
            start = std::chrono::steady_clock::now();
            co_return co_await quic_feed::run_session(settings, stop_rx, hooks);
        };
        auto r = rt::block_on(body());
        if (!r) {
            state.SkipWithError(r.error().c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(authed - start).count());
    }
}
BENCHMARK(BM_QuicHandshakeToAuthenticated)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// Messages read off their streams and handed on, per second.
void BM_QuicMessagesPerSecond(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    test::QuicTestSession session;
    for (int i = 0; i < n; ++i) session.streams.push_back({test::framed(alert_payload())});
    test::QuicTestServer::Options o;
    o.sessions = {session};
    std::int64_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        test::QuicTestServer server(o);
        auto settings = settings_for(server);
        auto [stop_tx, stop_rx] = rt::make_watch(false);
        int count = 0;
        std::chrono::steady_clock::time_point first, last;
        quic_feed::SessionHooks hooks;
        hooks.authenticated = []() -> rt::Task<void> { co_return; };
        hooks.message = [&](std::string, quic::SendStream&) -> rt::Task<void> {
            if (count == 0) first = std::chrono::steady_clock::now();
            if (++count == n) {
                last = std::chrono::steady_clock::now();
                stop_tx.send(true);
            }
            co_return;
        };
        auto body = [&]() -> rt::Task<Result<void>> { co_return co_await quic_feed::run_session(settings, stop_rx, hooks); };
        state.ResumeTiming();
        auto r = rt::block_on(body());
        if (!r) {
            state.SkipWithError(r.error().c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(last - first).count());
        total += n;
    }
    state.SetItemsProcessed(total);
}
BENCHMARK(BM_QuicMessagesPerSecond)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
