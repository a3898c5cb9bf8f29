#include "core/src/ws_consumer.hpp"

#include <functional>
#include <memory>
#include <string>

#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/src/ws/ws_session.hpp"
#include "types/server_message.hpp"

namespace tallyvane {
namespace {

// Done at once: the task of a text message that hands nothing on.
rt::Task<void> nothing() { co_return; }

// The alert feed's part of a session (core/src/ws/ws_session.hpp): the stop
// flag as its own wait, the alert feed's messages handed to the alert feed
// task.
struct AlertSession {
    static constexpr ws::SessionLines lines{log::kWsTarget, "Received WS ping, sending WS pong",
                                            "Received binary message (ignored)", "Received WebSocket pong",
                                            "Alert WS: received Close frame from server: {}"};
    std::shared_ptr<log::Logger> logger;
    ws::Connection& conn;
    AlertEventSender& tx;
    rt::WatchReceiver& shutdown;

    rt::WatchReceiver& own() { return shutdown; }
    bool own_pending() const { return shutdown.has_changed(); }

    rt::Task<ws::OwnStep> on_own() {
        // Completes at once: a value not yet seen, or the sender gone.
        const bool changed = co_await shutdown.changed();
        if (shutdown.borrow()) {
            logger->info("Shutdown signal received, closing WebSocket");
            (void)co_await conn.send_close();
            co_return ws::OwnStep::EndSession;
        }
        // The sender gone with the flag false: stop watching it rather than
        // waking up for it on every pass.
        co_return changed ? ws::OwnStep::Continue : ws::OwnStep::StopWatching;
    }

    // Not a coroutine itself: the task it returns is the hand-over's own.
    rt::Task<void> on_text(std::string& text) {
        auto decoded = decode_server_message(text);
        if (!decoded) {
            logger->warn("Failed to parse WebSocket message: {} - {}", log::clip_payload(decoded.error()),
                         log::clip_payload(text));
            return nothing();
        }
        std::function<rt::Task<void>()> answer_ping = [this] {
            logger->info("Received app-level ping, sending text pong");
            return ws::send_text_pong(conn);
        };
        return hand_over_message(std::move(*decoded), tx, kWebSocketLoopTexts, std::move(answer_ping));
    }
};

}  // namespace

rt::Task<void> WebSocketConsumer::run(WebSocketConsumer self) {
    auto pause = self.reconnect_pause;
    std::function<rt::Task<Result<void>>()> connect = [&self] { return self.connect_and_consume(); };
    co_await run_client_loop(kWebSocketLoopTexts, self.tx, self.shutdown, std::move(connect), pause);
}

rt::Task<Result<void>> WebSocketConsumer::connect_and_consume() {
    auto logger = log::get(log::kWsTarget);
    logger->info("Connecting to WebSocket: {}", log::url_for_log(url));

    ws::ConnectOptions options;
    options.no_delay = true;
    options.keepalive = true;
    options.extra_ca_pem = extra_ca_pem;
    std::string target = url;
    auto connected = co_await ws::Connection::connect(std::move(target), std::move(options));
    if (!connected) co_return make_error(connected.error());
    std::unique_ptr<ws::Connection> conn = std::move(*connected);
    logger->info("WebSocket connected (status: {}, TCP keepalive: {})", conn->status_text(), conn->keepalive_text());
    AlertEvent up{AlertConnected{}};
    (void)co_await tx.send(std::move(up));

    AlertSession session{.logger = logger, .conn = *conn, .tx = tx, .shutdown = shutdown};
    const ws::SessionEnd end = co_await ws::read_session(*conn, session, true);
    switch (end.why) {
        case ws::SessionEnd::Why::Own: co_return Result<void>{};
        case ws::SessionEnd::Why::Closed: co_return make_error("Connection closed by server");
        case ws::SessionEnd::Why::Failed: co_return make_error("WebSocket receive error: " + end.error);
        case ws::SessionEnd::Why::Ended: break;
    }
    co_return make_error("WebSocket stream ended");
}

}  // namespace tallyvane
