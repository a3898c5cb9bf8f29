#include "core/src/ws_consumer.hpp"

#include <functional>
#include <memory>
#include <string>

#include "core/log.hpp"
#include "core/log_text.hpp"
#include "types/server_message.hpp"

namespace tallyvane {
namespace {

constexpr const char* kPongText = "{\"type\":\"Pong\"}";

// The answer to the server's app-level ping; a failed send is ignored.
rt::Task<void> send_text_pong(ws::Connection& conn) {
    std::string pong = kPongText;
    (void)co_await conn.send_text(std::move(pong));
}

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

    bool watch_flag = true;
    for (;;) {
        std::optional<ws::Frame> waiting;
        if (!watch_flag || !shutdown.has_changed()) waiting = conn->try_next();
        if (waiting) {
            // Fast path: no change of the flag and a frame already waiting.
        } else if (watch_flag) {
            // The stop flag first: it wins over a frame that is already waiting.
            const std::size_t first = co_await rt::first_ready(shutdown, *conn, rt::Order::Fixed);
            if (first == 0 || shutdown.has_changed()) {
                // Completes at once: a value not yet seen, or the sender gone.
                const bool changed = co_await shutdown.changed();
                if (shutdown.borrow()) {
                    logger->info("Shutdown signal received, closing WebSocket");
                    (void)co_await conn->send_close();
                    co_return Result<void>{};
                }
                // The sender gone with the flag false: stop watching it
                // rather than waking up for it on every pass.
                if (!changed) watch_flag = false;
                continue;
            }
            // The frame read already is taken here, without a hop to the
            // connection's strand.
            waiting = conn->try_next();
        }
        ws::Frame frame;
        if (waiting) frame = std::move(*waiting);
        else frame = co_await conn->next();
        switch (frame.kind) {
        case ws::Frame::Kind::Text: {
            auto decoded = decode_server_message(frame.data);
            if (!decoded) {
                logger->warn("Failed to parse WebSocket message: {} - {}", log::clip_payload(decoded.error()),
                             log::clip_payload(frame.data));
                break;
            }
            std::function<rt::Task<void>()> answer_ping = [&logger, &conn] {
                logger->info("Received app-level ping, sending text pong");
                return send_text_pong(*conn);
            };
            co_await hand_over_message(std::move(*decoded), tx, kWebSocketLoopTexts, std::move(answer_ping));
            break;
        }
        case ws::Frame::Kind::Binary:
            logger->debug("Received binary message (ignored)");
            break;
        case ws::Frame::Kind::Ping:
            // The connection has already answered with a pong carrying the
            // same payload, before reading on.
            logger->info("Received WS ping, sending WS pong");
            break;
        case ws::Frame::Kind::Pong:
            logger->debug("Received WebSocket pong");
            break;
        case ws::Frame::Kind::Close:
            logger->info("Alert WS: received Close frame from server: {}", log::escape_controls(ws::describe_close(frame)));
            co_return make_error("Connection closed by server");
        case ws::Frame::Kind::Error:
            co_return make_error("WebSocket receive error: " + frame.data);
        case ws::Frame::Kind::End:
            co_return make_error("WebSocket stream ended");
        }
    }
}

}  // namespace tallyvane
