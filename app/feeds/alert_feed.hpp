// The alert feed task: starts the alert feed client that the configuration
// chooses (QUIC or WebSocket), turns its events into changes of the shared
// state and into page events, and replaces the client on every new
// configuration.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/app_state.hpp"
#include "core/consumer.hpp"
#include "core/runtime.hpp"
#include "core/src/ws_consumer.hpp"
#include "host/event_emitter.hpp"

namespace tallyvane {

// True only for exactly "quic" (case-sensitive, no trimming).
bool protocol_is_quic(std::string_view protocol);

// The page's own cap of its alert list when the settings give none (or 0).
inline constexpr std::size_t kPageDefaultAlertCap = 1000;
// How many alerts the page holds with this max_alerts setting: the setting,
// or the page's default cap for 0.
std::size_t page_alert_capacity(std::uint64_t max_alerts);

// Test-only knobs; the program uses the defaults.
struct AlertFeedOptions {
    std::string extra_ca_pem;  // trusted in addition to the system roots (wss:// and quic://)
    std::chrono::steady_clock::duration reconnect_pause = kReconnectPause;
};

// One alert row: tier filter (min_tier upper-cased: "A" passes A, "B" passes A
// and B, anything else every tier), append with the max_alerts cap (one oldest
// row out per appended row), cache writer wake-up, "new-alert", and for tier A
// with audio_alerts "audio-alert" (null). No lock is held across an emit.
// Before the emit it tells the emitter that no more "new-alert" events than
// the page holds need to wait for it (page_alert_capacity).
rt::Task<void> process_alert_row(AlertRow row, host::EventEmitter& app, const SharedAlertList& alerts,
                                 const SharedSettings& settings, rt::Notify& cache_notify);

// What the alert feed task works with: where its page events go, the shared
// state it reads and changes, and its options.
struct AlertFeedContext {
    std::shared_ptr<host::EventEmitter> app;
    SharedAlertList alerts;
    SharedSettings settings;
    std::shared_ptr<rt::Notify> cache_notify;
    SharedFlag alert_status;
    AlertFeedOptions options;
};

// The task body; never returns. The first configuration comes directly,
// later ones through reconnect_rx. The program runs it on rt::feed_executor();
// it starts each client on the shared pool.
rt::Task<void> start_consumer(AlertFeedContext context, ReconnectConfig config,
                              rt::Receiver<ReconnectConfig> reconnect_rx);

// Client task bodies: each runs its client's loop to the end.
rt::Task<void> ws_consumer_task(WebSocketConsumer client);
rt::Task<void> quic_consumer_task(std::string quic_url, std::optional<std::string> api_key, AlertEventSender tx,
                                  rt::WatchReceiver shutdown, std::chrono::steady_clock::duration pause,
                                  std::string extra_ca_pem = {});

}  // namespace tallyvane
