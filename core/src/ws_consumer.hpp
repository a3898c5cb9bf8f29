// The WebSocket alert feed client: one WebSocket to the alert feed at a time,
// text frames decoded as feed envelopes and handed on as AlertEvent values,
// pings answered, a new connection 5 seconds after any failure. Log target
// "tallyvane_core::ws_consumer"; no line shows the API key.
#pragma once

#include <chrono>
#include <string>

#include "core/consumer.hpp"
#include "core/runtime.hpp"
#include "core/src/ws/ws_transport.hpp"
#include "types/result.hpp"

namespace tallyvane {

struct WebSocketConsumer {
    // "ws://" or "wss://" URL of the alert feed, the key as its "api_key"
    // query parameter when one is set.
    std::string url;
    AlertEventSender tx;
    rt::WatchReceiver shutdown;
    // The program leaves these at their defaults; tests trust their own
    // certificate authority and shorten the pause.
    std::string extra_ca_pem;
    std::chrono::steady_clock::duration reconnect_pause = kReconnectPause;

    // The run loop; returns when the client stops.
    static rt::Task<void> run(WebSocketConsumer self);
    // One connection. Success only when it ended on the stop flag.
    rt::Task<Result<void>> connect_and_consume();
};

}  // namespace tallyvane
