// The alert feed task: the tier filter and the cap of the alert list, page
// events, connection state, and the replacement of the client on a new
// configuration, against the loopback feed server.
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "app/feeds/alert_feed.hpp"
#include "core/log.hpp"
#include "tests/support/servers/feed_samples.hpp"
#include "tests/support/servers/quic_test_server.hpp"
#include "tests/support/recording_emitter.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/servers/ws_test_server.hpp"
#include "tests/support/wait.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using test::ServerStep;
using test::WsTestServer;

// Builds a row from sample JSON; a decoding failure marks the test failed.
AlertRow row(const std::string& symbol, char tier) {
    auto r = AlertRow::deserialize(test::alert_row_json(symbol, tier));
    EXPECT_TRUE(r.ok()) << r.error();
    return std::move(r).value();
}

// The state the feed task shares with the rest of the app, one fresh set per case.
struct Shared {
    SharedAlertList alerts = std::make_shared<rt::AsyncMutex<AlertList>>();
    SharedSettings settings = std::make_shared<rt::AsyncRwLock<RuntimeSettings>>();
    std::shared_ptr<rt::Notify> notify = std::make_shared<rt::Notify>();
    SharedFlag status = std::make_shared<rt::AsyncMutex<bool>>(false);
};

// Whether a wake-up signal is stored (consumes it).
bool signalled(rt::Notify& n) {
    auto wait = n.notified();
    auto timeout = rt::sleep(50ms);
    return rt::block_on(rt::first_of(std::move(wait), std::move(timeout))).index() == 0;
}

std::size_t list_size(Shared& s) {
    return rt::block_on([](SharedAlertList a) -> rt::Task<std::size_t> {
        auto g = co_await a->lock();
        co_return g->size();
    }(s.alerts));
}

// min_tier "A" or "a" admits only tier A, "b" admits A and B, and any other text, including
// padded, two-letter or empty values and "C", admits every tier. The audio event comes only for
// tier A with audio on.
TEST(ProcessAlertRow, TierFilterCapAndEvents) {
    struct Case {
        std::string min_tier;
        char tier;
        std::uint64_t max_alerts;
        bool audio;
        std::size_t held_before;
        bool accepted;
        std::size_t held_after;
        bool audio_event;
    };
    const std::vector<Case> cases = {
        {"A", 'A', 1000, true, 0, true, 1, true},
        {"A", 'B', 1000, true, 0, false, 0, false},
        {"A", 'C', 1000, true, 0, false, 0, false},
        {"b", 'A', 1000, true, 0, true, 1, true},
        {"b", 'B', 1000, true, 0, true, 1, false},
        {"b", 'C', 1000, true, 0, false, 0, false},
        {"a", 'A', 1000, true, 0, true, 1, true},
        {"a", 'B', 1000, true, 0, false, 0, false},
        {" B", 'C', 1000, true, 0, true, 1, false},
        {"B ", 'C', 1000, true, 0, true, 1, false},
        {"aa", 'C', 1000, true, 0, true, 1, false},
        {"Ab", 'C', 1000, true, 0, true, 1, false},
        {"", 'C', 1000, true, 0, true, 1, false},
        {"C", 'C', 1000, true, 0, true, 1, false},
        {"A", 'A', 1000, false, 0, true, 1, false},
        {"C", 'A', 0, true, 0, true, 0, true},          // cap 0: appended and removed at once
        {"C", 'B', 10, true, 1000, true, 1000, false},  // over the cap: one in, one out
        {"C", 'B', 3, true, 3, true, 3, false},
        {"C", 'B', 3, true, 2, true, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "min_tier '" << c.min_tier << "' tier " << c.tier << " max "
                                          << c.max_alerts << " held " << c.held_before);
        Shared s;
        rt::block_on([](Shared& s, const Case& c) -> rt::Task<void> {
            auto w = co_await s.settings->write();
            w->min_tier = c.min_tier;
            w->max_alerts = c.max_alerts;
            w->audio_alerts = c.audio;
            auto list = co_await s.alerts->lock();
            for (std::size_t i = 0; i < c.held_before; ++i) list->push_back(row("OLD" + std::to_string(i), 'C'));
        }(s, c));
        test::RecordingEmitter app;
        AlertRow r = row("NEW", c.tier);
        const std::string want_payload = r.serialize();
        rt::block_on(process_alert_row(std::move(r), app, s.alerts, s.settings, *s.notify));

        EXPECT_EQ(list_size(s), c.held_after);
        // An accepted row stores a wake-up signal, which drives the cache writer's cycle.
        EXPECT_EQ(signalled(*s.notify), c.accepted);
        std::vector<std::pair<std::string, std::string>> want;
        if (c.accepted) want.push_back({"new-alert", want_payload});
        if (c.audio_event) want.push_back({"audio-alert", "null"});
        EXPECT_EQ(app.events(), want);
        // Before its "new-alert", the page's capacity bounds the alerts that
        // wait for it: max_alerts, or the page's own 1000 for 0.
        std::vector<test::RecordingEmitter::Limit> want_limits;
        // Each accepted row sets the limit just before its event: max_alerts, or 1000 when
        // max_alerts is 0.
        if (c.accepted) want_limits.push_back({"new-alert", c.max_alerts == 0 ? 1000 : c.max_alerts, 0});
        EXPECT_EQ(app.limits(), want_limits);
        if (c.accepted && c.held_after > 0) {
            auto newest = rt::block_on([](SharedAlertList a) -> rt::Task<std::string> {
                auto g = co_await a->lock();
                co_return g->back().symbol + (g->size() > 1 ? "," + g->front().symbol : "");
            }(s.alerts));
            // A full list loses its oldest row: OLD0 goes, so OLD1 is now the front, e.g. held 3
            // with cap 3 leaves OLD1, OLD2, NEW.
            if (c.held_before >= c.max_alerts && c.held_before > 0)
                EXPECT_EQ(newest, "NEW,OLD1");  // the oldest went out
            else EXPECT_EQ(newest.substr(0, 3), "NEW");
        }
    }
}

// Only the exact lowercase text selects QUIC; case and spaces count.
TEST(ProtocolIsQuic, OnlyTheExactText) {
    for (auto [text, want] : std::vector<std::pair<const char*, bool>>{
             {"quic", true}, {"QUIC", false}, {" quic", false}, {"quic ", false}, {"ws", false}, {"", false}})
        EXPECT_EQ(protocol_is_quic(text), want) << text;
}

// Runs start_consumer on the feed executor with a reconnect channel of capacity 1, so a
// reconfigure waits while a config is already queued.
struct Feed {
    Shared s;
    std::shared_ptr<test::RecordingEmitter> app = std::make_shared<test::RecordingEmitter>();
    rt::Sender<ReconnectConfig> reconnect;
    rt::TaskHandle task;

    // extra_ca_pem: trusted by the clients besides the system's roots.
    explicit Feed(ReconnectConfig initial, std::string extra_ca_pem = {}) {
        auto [tx, rx] = rt::make_channel<ReconnectConfig>(1);
        reconnect = std::move(tx);
        AlertFeedContext context{app, s.alerts, s.settings, s.notify, s.status, {}};
        // A short pause between attempts keeps the retrying tests quick.
        context.options.reconnect_pause = 200ms;
        context.options.extra_ca_pem = std::move(extra_ca_pem);
        task = rt::spawn(rt::feed_executor(), start_consumer(std::move(context), std::move(initial), std::move(rx)));
    }
    // Stops the task before s and app are destroyed, since members are destroyed only after this
    // body runs.
    ~Feed() {
        task.abort();
        task.wait_done(5s);
    }
    void reconfigure(ReconnectConfig c) {
        auto r = rt::block_on(reconnect.send(std::move(c)));
        EXPECT_TRUE(r.ok());
    }
    bool status() {
        return rt::block_on([](SharedFlag f) -> rt::Task<bool> {
            auto g = co_await f->lock();
            co_return *g;
        }(s.status));
    }
};

// The QUIC address is used only when a test switches the protocol to "quic".
ReconnectConfig ws_config(const WsTestServer& server, std::optional<std::string> key = std::nullopt) {
    return ReconnectConfig{server.url(test::kAlertsPath), std::move(key), "ws", "quic://127.0.0.1:4433"};
}

TEST(AlertFeed, AlertsReachTheListAndThePageWithTheConnectionState) {
    test::LogCapture logs;
    WsTestServer server;
    // A malformed line between alerts yields no event and does not end the connection: BBB still
    // arrives after it.
    server.set_scripts(
        test::kAlertsPath,
        {{0,
          {ServerStep::text(test::alert_message("AAA", 'A')), ServerStep::text(test::news_context_message("CTX")),
           ServerStep::text("{broken"), ServerStep::text(test::alert_message("BBB", 'B'))}}});
    Feed feed(ws_config(server, "k3y-value"));
    ASSERT_TRUE(test::wait_until([&] { return feed.app->payloads("new-alert").size() == 2; }));
    EXPECT_TRUE(feed.status());
    auto names = std::vector<std::string>{};
    for (auto& [n, p] : feed.app->events()) names.push_back(n);
    // The audio event follows only AAA, the tier A row.
    EXPECT_EQ(names,
              (std::vector<std::string>{"connection-status", "new-alert", "audio-alert", "news-context", "new-alert"}));
    EXPECT_EQ(feed.app->payloads("connection-status").at(0), R"({"connected":true,"protocol":"WebSocket"})");
    EXPECT_EQ(feed.app->payloads("new-alert").at(0), row("AAA", 'A').serialize());
    EXPECT_NE(feed.app->payloads("news-context").at(0).find(R"("symbol":"CTX")"), std::string::npos);
    EXPECT_EQ(list_size(feed.s), 2u);
    EXPECT_EQ(server.connections().at(0).api_key, "k3y-value");
    EXPECT_EQ(logs.matching("INFO tallyvane_gui: Starting WebSocket consumer: " + server.url(test::kAlertsPath)).size(),
              1u);
    EXPECT_EQ(logs.matching("INFO tallyvane_gui: Connected via WebSocket").size(), 1u);
    // The API key appears in no log line.
    EXPECT_EQ(logs.joined().find("k3y-value"), std::string::npos) << logs.joined();
}

TEST(AlertFeed, ReconfigurationDiscardsQueuedEventsAndRestartsTheClient) {
    test::LogCapture logs;
    WsTestServer first;
    WsTestServer second;
    first.set_scripts(test::kAlertsPath, {{0, {ServerStep::text(test::alert_message("ONE"))}}});
    second.set_scripts(test::kAlertsPath, {{0, {ServerStep::text(test::alert_message("TWO"))}}});
    Feed feed(ws_config(first));
    ASSERT_TRUE(test::wait_until([&] { return feed.app->payloads("new-alert").size() >= 1; }));
    // Hold the alert list, then send the rows: the task stops in the first of
    // them while the client fills the channel behind it.
    auto held = rt::block_on(feed.s.alerts->lock());
    ASSERT_TRUE(first.push(test::kAlertsPath, {ServerStep::repeat(test::alert_message("Q"), 300)}));
    // Time for the server's 300 rows to queue up.
    std::this_thread::sleep_for(300ms);
    feed.reconfigure(ws_config(second));
    held.unlock();

    ASSERT_TRUE(test::wait_until([&] { return !second.connections().empty(); }));
    ASSERT_TRUE(test::wait_until([&] {
        auto p = feed.app->payloads("new-alert");
        return !p.empty() && p.back().find(R"("symbol":"TWO")") != std::string::npos;
    }));
    // Not every queued row was handled, and the old client closed its
    // connection on the stop flag or was cancelled.
    EXPECT_LT(feed.app->payloads("new-alert").size(), 302u);
    ASSERT_TRUE(test::wait_until([&] { return first.connections().at(0).ended; }));
    EXPECT_EQ(logs.matching("INFO tallyvane_gui: Reconnect requested, stopping current consumer").size(), 1u);
    EXPECT_EQ(logs.matching("Starting WebSocket consumer: ").size(), 2u);
    // The indicator kept its value through the change: no false in between.
    for (auto& p : feed.app->payloads("connection-status"))
        EXPECT_EQ(p, R"({"connected":true,"protocol":"WebSocket"})");
    // The replaced client, cancelled in a hand-over, ended without a line.
    EXPECT_TRUE(logs.matching(" ERROR ").empty()) << logs.joined();
    EXPECT_EQ(logs.matching("WebSocket connected (status: ").size(), 2u) << logs.joined();
}

// The message part of each log line of target, in order.
std::vector<std::string> lines_of(const test::LogCapture& logs, const std::string& target) {
    std::vector<std::string> out;
    for (const auto& l : logs.matching(" " + target + ": "))
        out.push_back(l.substr(l.find(target + ": ") + target.size() + 2));
    return out;
}

// A client replaced while it connects (WebSocket: the upgrade unanswered;
// QUIC: the handshake unanswered) or while it logs in (QUIC: no reply line)
// ends by the cancellation without a line of its own: no error, no
// Disconnected, and the page hears only of the new client's connection.
TEST(AlertFeed, AClientReplacedWhileItConnectsOrLogsInEndsWithoutALine) {
    enum class Old { WsUpgrade, QuicHandshake, QuicLogin };
    struct Case {
        const char* what;
        Old old;
    };
    const Case cases[] = {
        {"WebSocket, the upgrade unanswered", Old::WsUpgrade},
        {"QUIC, the handshake unanswered", Old::QuicHandshake},
        {"QUIC, the login unanswered", Old::QuicLogin},
    };
    const std::string ca = test::read_file(test::quic_test_certificates().ca_file);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture logs;
        WsTestServer live;
        live.set_scripts(test::kAlertsPath, {{0, {ServerStep::text(test::alert_message("NEW"))}}});
        WsTestServer silent_ws;
        test::ConnectionScript never;
        never.never_answer = true;
        silent_ws.set_scripts(test::kAlertsPath, {never});
        test::QuicTestServer::Options quic_options;
        // Only the handshake case drops every datagram; the others answer the handshake but never
        // reply to the login.
        quic_options.drop_all = c.old == Old::QuicHandshake;
        test::QuicTestSession no_reply;
        no_reply.reply = std::nullopt;
        quic_options.sessions = {no_reply};
        test::QuicTestServer quic(quic_options);

        ReconnectConfig first = ws_config(silent_ws);
        if (c.old != Old::WsUpgrade) {
            first.protocol = "quic";
            first.quic_url = quic.url();
        }
        Feed feed(first, ca);
        // The first client is where the case wants it.
        ASSERT_TRUE(test::wait_until([&] {
            switch (c.old) {
                case Old::WsUpgrade: return !silent_ws.connections().empty();
                case Old::QuicHandshake: return quic.datagrams() > 0;
                case Old::QuicLogin: return !quic.logins().empty();
            }
            return false;
        }));
        feed.reconfigure(ws_config(live));
        ASSERT_TRUE(test::wait_until([&] { return feed.app->payloads("new-alert").size() == 1; }));
        if (c.old == Old::WsUpgrade) {
            // The old WebSocket connection must have ended before the logs are checked.
            ASSERT_TRUE(test::wait_until([&] { return silent_ws.connections().at(0).ended; }));
        }
        // Time for any line the cancelled client would still write.
        std::this_thread::sleep_for(300ms);

        EXPECT_TRUE(logs.matching(" ERROR ").empty()) << logs.joined();
        EXPECT_TRUE(logs.matching("Disconnected from").empty()) << logs.joined();
        EXPECT_EQ(feed.app->payloads("connection-status"),
                  std::vector<std::string>{R"({"connected":true,"protocol":"WebSocket"})"});
        std::vector<std::string> ws_lines;
        // In the QUIC cases the old client wrote no WebSocket line.
        if (c.old == Old::WsUpgrade) ws_lines.push_back("Connecting to WebSocket: " + silent_ws.url(test::kAlertsPath));
        ws_lines.push_back("Connecting to WebSocket: " + live.url(test::kAlertsPath));
        ws_lines.push_back("WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)");
        EXPECT_EQ(lines_of(logs, "tallyvane_core::ws_consumer"), ws_lines);
        std::vector<std::string> quic_lines;
        // Only the login case got far enough to log its connection.
        if (c.old == Old::QuicLogin)
            quic_lines.push_back("QUIC alerts: connected to 127.0.0.1:" + std::to_string(quic.port()));
        EXPECT_EQ(lines_of(logs, "tallyvane_core::quic_consumer"), quic_lines);
    }
}

TEST(AlertFeed, QuicProtocolStartsTheQuicClientWithItsLabel) {
    test::LogCapture logs;
    WsTestServer server;
    ReconnectConfig config = ws_config(server);
    config.protocol = "quic";
    // An address the client refuses at once, so that attempts fail without
    // waiting for the idle timeout.
    config.quic_url = "quic://127.0.0.1:4433/x";
    Feed feed(config);
    // Two statuses, both false, show the consumer retried after failing.
    ASSERT_TRUE(test::wait_until([&] { return feed.app->payloads("connection-status").size() >= 2; }));
    for (auto& p : feed.app->payloads("connection-status")) EXPECT_EQ(p, R"({"connected":false})");
    EXPECT_EQ(logs.matching("INFO tallyvane_gui: Starting QUIC alert consumer: quic://127.0.0.1:4433/x").size(), 1u);
    EXPECT_GE(logs.matching("ERROR tallyvane_core::quic_consumer: QUIC alert error: Invalid port '4433/x': invalid "
                            "digit found in string")
                  .size(),
              2u);
    // Every failed attempt logs an error and a disconnect; at least two of each show the retries.
    EXPECT_GE(logs.matching("INFO tallyvane_gui: Disconnected from QUIC").size(), 2u);
    EXPECT_TRUE(server.connections().empty());
    EXPECT_FALSE(feed.status());
}

// The alert task and the page events run on the feed's own thread, and the
// client (the connection's reads and the decoding) on the shared pool, also
// after a reconfiguration has started a new client. The client's and the
// alert task's log lines and the page events tell on which thread they ran.
TEST(AlertFeed, TheAlertTaskRunsOnTheFeedThreadAndTheClientOnThePool) {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> seen;  // thread name, log line or event
    auto record = [&](std::string what) {
        // 16 bytes: on Linux a thread name holds at most 15 characters plus the terminating zero.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(mu);
        seen.emplace_back(name, std::move(what));
    };
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        explicit Sink(std::function<void(std::string)> f) : record(std::move(f)) {}
        std::function<void(std::string)> record;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            record(std::string(msg.payload.data(), msg.payload.size()));
        }
        void flush_() override {}
    };
    struct Emitter final : host::EventEmitter {
        explicit Emitter(std::function<void(std::string)> f) : record(std::move(f)) {}
        std::function<void(std::string)> record;
        void emit(std::string_view event, std::string) override { record("event " + std::string(event)); }
    };
    // Every log line now passes through record, which tags it with the calling thread's name.
    log::set_sink(std::make_shared<Sink>(record));
    WsTestServer first, second;
    for (auto* server : {&first, &second})
        server->set_scripts(test::kAlertsPath, {{0, {ServerStep::repeat(test::alert_message("AAA", 'C'), 100)}}});
    Shared s;
    auto [tx, rx] = rt::make_channel<ReconnectConfig>(1);
    AlertFeedContext context{std::make_shared<Emitter>(record), s.alerts, s.settings, s.notify, s.status, {}};
    rt::TaskHandle task =
        rt::spawn(rt::feed_executor(), start_consumer(std::move(context), ws_config(first), std::move(rx)));
    auto count = [&](const std::string& what) {
        std::lock_guard lock(mu);
        return std::count_if(seen.begin(), seen.end(), [&](const auto& e) { return e.second.starts_with(what); });
    };
    ASSERT_TRUE(test::wait_until([&] { return count("event new-alert") == 100; }));
    // Replaces the client; its lines should still come from the pool.
    ASSERT_TRUE(rt::block_on(tx.send(ws_config(second))).ok());
    ASSERT_TRUE(test::wait_until([&] { return count("event new-alert") == 200; }));
    task.abort();
    EXPECT_TRUE(task.wait_done(5s));
    // The stdout sink returns before the checks, so later logging does not use the test's
    // recorder.
    log::install_stdout();
    EXPECT_EQ(count("WebSocket connected"), 2);
    EXPECT_EQ(count("Connected via WebSocket"), 2);
    std::lock_guard lock(mu);
    for (const auto& [thread, what] : seen) {
        if (what.starts_with("WebSocket connected")) {
            // The client's connected line is written on a pool thread, never the feed's.
            EXPECT_NE(thread, "tv-alert-feed") << what;
        }
        if (what.starts_with("Connected via") || what.starts_with("event ")) {
            // The alert task's line and every page event come from the feed's thread.
            EXPECT_EQ(thread, "tv-alert-feed") << what;
        }
    }
}

}  // namespace
}  // namespace tallyvane
