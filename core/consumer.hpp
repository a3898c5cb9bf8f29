// What an alert feed client (QUIC or WebSocket) hands to the alert feed task,
// and the run loop both clients share: connect, read until the connection
// ends, report the end, pause 5 seconds, connect again, until the stop flag
// is set.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "core/runtime.hpp"
#include "types/alert_row.hpp"
#include "types/news_context.hpp"
#include "types/result.hpp"
#include "types/server_message.hpp"

namespace tallyvane {

// A connection came up, or the server reported the feed as connected.
struct AlertConnected {
    friend bool operator==(const AlertConnected&, const AlertConnected&) = default;
};
// The server reported the feed as disconnected, or a connection ended with
// an error.
struct AlertDisconnected {
    friend bool operator==(const AlertDisconnected&, const AlertDisconnected&) = default;
};

// One event of an alert feed client; the payload is owned and moved through
// the channel whole.
using AlertEvent = std::variant<AlertRow, NewsContext, AlertConnected, AlertDisconnected>;

// Room of the alert event channel (a new channel for every client start).
inline constexpr std::size_t kAlertEventCapacity = 512;
// The fixed pause between connections.
inline constexpr std::chrono::seconds kReconnectPause{5};

using AlertEventSender = rt::Sender<AlertEvent>;
using AlertEventReceiver = rt::Receiver<AlertEvent>;

// The lines of a client's run loop and of the messages it hands on.
struct ClientLoopTexts {
    const char* target;             // log target
    const char* stop_line;          // INFO, the stop flag was set before a connection
    const char* error_format;       // ERROR, "{}" is the connection's error text
    const char* reconnect_line;     // INFO, the pause is over
    const char* news_context_line;  // DEBUG, "{}" is the context's symbol
    const char* status_line;        // DEBUG, "{}" is the status's connected flag
};

inline constexpr ClientLoopTexts kWebSocketLoopTexts{
    "tallyvane_core::ws_consumer", "Shutdown requested, stopping WebSocket consumer",
    "WebSocket error: {}",         "Reconnecting to WebSocket...",
    "Received NewsContext for {}", "Received status: connected={}"};
inline constexpr ClientLoopTexts kQuicLoopTexts{"tallyvane_core::quic_consumer",
                                                "Shutdown requested, stopping QUIC alert consumer",
                                                "QUIC alert error: {}",
                                                "Reconnecting to QUIC alerts...",
                                                "QUIC alert: received NewsContext for {}",
                                                "QUIC alert: status connected={}"};

// Hands one decoded message of the alert feed to the alert feed task: a row
// or a news context as itself, a "Status" as AlertConnected or
// AlertDisconnected; a failed send is ignored. A "Ping" sends no event:
// answer_ping is awaited instead (each client answers in its own way).
rt::Task<void> hand_over_message(ServerMessage message, AlertEventSender& tx, const ClientLoopTexts& texts,
                                 std::function<rt::Task<void>()> answer_ping);

// The run loop. connect_and_consume runs one connection and returns success
// only when it ended because of the stop flag. After an error: the ERROR line,
// AlertDisconnected (failed sends are ignored), then the pause raced against
// the stop flag. Returns when the flag is true at a stop check, when a
// connection ended through it, or when it turns true during the pause. A
// cancellation of the task ends it with operation_aborted and no line, also
// when a connection's connect or login ended with an error because of it.
rt::Task<void> run_client_loop(const ClientLoopTexts& texts, AlertEventSender& tx, rt::WatchReceiver& shutdown,
                               std::function<rt::Task<Result<void>>()> connect_and_consume,
                               std::chrono::steady_clock::duration pause = kReconnectPause);

}  // namespace tallyvane
