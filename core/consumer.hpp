// The alert feed's event and the run loop that both alert feed clients (QUIC
// and WebSocket) share: the client task repeats connections with a fixed
// pause after each failed one until its stop flag turns true.
#pragma once

#include <chrono>
#include <functional>
#include <variant>

#include "core/runtime.hpp"
#include "types/alert_row.hpp"
#include "types/news_context.hpp"
#include "types/result.hpp"

namespace tallyvane {

// One event from an alert feed client to the alert feed task. Each value is
// moved through the channel whole and owns its payload.
struct AlertEvent {
    struct AlertRow {
        ::tallyvane::AlertRow row;
    };
    struct NewsContext {
        ::tallyvane::NewsContext context;
    };
    struct Connected {};
    struct Disconnected {};

    std::variant<AlertRow, NewsContext, Connected, Disconnected> value;
};

// Room of the alert event channel.
inline constexpr std::size_t kAlertEventChannelCapacity = 512;

// Pause between a failed connection and the next one.
inline constexpr std::chrono::seconds kReconnectPause{5};

// The client's own texts of the run loop's three lines.
struct ConsumerLoopTexts {
    const char* target;          // log target
    const char* stop_line;       // INFO, stop flag true at the top of a pass
    const char* error_format;    // ERROR, one "{}" for the connection's error text
    const char* reconnect_line;  // INFO, the pause after a failed connection elapsed
};

// The run loop:
//   1. stop flag true: stop line, return;
//   2. one connection (connect);
//   3. success (it ended through the stop flag): return silently;
//   4. error: error line, send AlertEvent::Disconnected (a failed send is
//      ignored), then race the pause against a change of the flag in random
//      order: the pause gives the reconnect line and the next pass; a change
//      to true returns silently, a change to false starts the next pass at once.
// Once the flag's sender is gone with the flag false, the pause is waited out
// in full (no spinning on the flag, the pause is kept).
rt::Task<void> run_consumer_loop(const ConsumerLoopTexts& texts, const std::function<rt::Task<Result<void>>()>& connect,
                                 rt::Sender<AlertEvent>& tx, rt::WatchReceiver& shutdown,
                                 std::chrono::steady_clock::duration pause = kReconnectPause);

}  // namespace tallyvane
