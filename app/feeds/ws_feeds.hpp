// The pattern feed and the news feed: one WebSocket session each, items
// forwarded to the page, the connection flag kept and reported, pings
// answered, a new attempt 5 seconds after any failure or session end, and a
// new address and key taken from the reconfiguration channel.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/state/app_state.hpp"
#include "core/consumer.hpp"
#include "core/runtime.hpp"
#include "host/event_emitter.hpp"

namespace tallyvane {

// Test-only knobs; the program uses the defaults.
struct WsFeedOptions {
    std::string extra_ca_pem;  // trusted in addition to the system roots (wss://)
    std::chrono::steady_clock::duration reconnect_delay = kReconnectPause;
};

// Both run until the process ends. url is the feed address without the key.
rt::Task<void> start_pattern_consumer(std::shared_ptr<host::EventEmitter> app, std::string url,
                                      std::optional<std::string> api_key, SharedFlag pattern_status,
                                      rt::Receiver<WsReconnectConfig> reconnect_rx, WsFeedOptions options = {});
rt::Task<void> start_news_consumer(std::shared_ptr<host::EventEmitter> app, std::string url,
                                   std::optional<std::string> api_key, SharedFlag news_status,
                                   rt::Receiver<WsReconnectConfig> reconnect_rx, WsFeedOptions options = {});

}  // namespace tallyvane
