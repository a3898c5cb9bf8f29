// The alert feed task with protocol "quic": the QUIC client runs against our
// loopback server and its alerts reach the page events and the alert list.
#include <gtest/gtest.h>

#include "app/feeds/alert_feed.hpp"
#include "tests/support/servers/quic_test_server.hpp"
#include "tests/support/recording_emitter.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/wait.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

// One QUIC session with a single stream that carries one framed alert message.
TEST(AlertFeedQuic, AlertsFromTheQuicServerReachThePage) {
    const std::string alert =
        R"({"type":"Alert","data":{"timestamp":"2025-01-15T14:31:05Z","symbol":"QCKX","alert_type":"hod_break",)"
        R"("alert_type_code":"H","alert_type_display":"HOD Break","price":12.5,"move_amount":0.5,"move_percent":4.2,)"
        R"("volume":1500000,"volume_display":"1.5M","volume_ratio":3.2,"tier":{"A":{}},"tier_display":"Tier A",)"
        R"("details":"d","recommendation":"TAKE","confidence_score":0.8,"reasoning":["r"]}})";
    test::QuicTestSession session;
    session.streams = {{test::framed(alert)}};
    test::QuicTestServer::Options o;
    o.sessions = {session};
    test::QuicTestServer server(o);

    auto app = std::make_shared<test::RecordingEmitter>();
    auto alerts = std::make_shared<rt::AsyncMutex<AlertList>>();
    auto settings = std::make_shared<rt::AsyncRwLock<RuntimeSettings>>(RuntimeSettings::built_in());
    auto notify = std::make_shared<rt::Notify>();
    auto status = std::make_shared<rt::AsyncMutex<bool>>(false);
    auto [reconnect_tx, reconnect_rx] = rt::make_channel<ReconnectConfig>(4);
    AlertFeedOptions options;
    // The QUIC client trusts the test server's CA through extra_ca_pem in addition to the system's
    // roots.
    options.extra_ca_pem = test::read_file(test::quic_test_certificates().ca_file);
    // Protocol "quic", so the client connects to server.url() and the WebSocket address, on port
    // 1, goes unused.
    ReconnectConfig config{"ws://127.0.0.1:1/api/ws/alerts", std::string("key-q"), "quic", server.url()};
    AlertFeedContext context{app, alerts, settings, notify, status, options};
    auto task = rt::spawn(rt::feed_executor(), start_consumer(std::move(context), config, std::move(reconnect_rx)));

    // True when some recorded event of that name has part in its payload.
    auto has = [&](const std::string& event, const std::string& part) {
        for (auto& [e, p] : app->events())
            if (e == event && p.find(part) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(test::wait_until([&] { return has("new-alert", "\"QCKX\""); }, 10s));
    // The connection state names QUIC as the protocol.
    EXPECT_TRUE(has("connection-status", R"({"connected":true,"protocol":"QUIC"})"));
    // One login line, carrying the configured key exactly as sent.
    EXPECT_EQ(server.logins(), std::vector<std::string>{R"({"action":"auth","api_key":"key-q"})"});
    task.abort();
    EXPECT_TRUE(task.wait_done(10s));
}

}  // namespace
}  // namespace tallyvane
