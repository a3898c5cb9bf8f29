#include "app/feeds/alert_feed.hpp"

#include <limits>

#include "app/settings/server_addresses.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/src/quic_consumer.hpp"
#include "types/ascii_text.hpp"

namespace tallyvane {
namespace {

constexpr const char* kLabelQuic = "QUIC";
constexpr const char* kLabelWebSocket = "WebSocket";

// The tier setting compared upper-cased, in place. Only the results "A"
// and "B" matter, and the only texts whose full Unicode upper case is "A" or
// "B" are "a"/"A" and "b"/"B", so an ASCII comparison decides the filter
// exactly.
bool is_tier_letter(std::string_view setting, char upper) {
    return text::iequals(setting, std::string_view(&upper, 1));
}

bool tier_passes(std::string_view min_tier, QualityTier tier) {
    if (is_tier_letter(min_tier, 'A')) return tier == QualityTier::A;
    if (is_tier_letter(min_tier, 'B')) return tier == QualityTier::A || tier == QualityTier::B;
    return true;
}

rt::Task<void> set_flag(const SharedFlag& flag, bool value) {
    auto guard = flag->try_lock();
    if (!guard) guard.emplace(co_await flag->lock());
    **guard = value;
}

// One running client: its stop flag, its event channel and its task.
struct Client {
    std::optional<rt::WatchSender> stop;
    AlertEventReceiver events;
    rt::TaskHandle task;
    std::string label;
};

Client start_client(const ReconnectConfig& config, const AlertFeedOptions& options) {
    auto logger = log::get(log::kGuiTarget);
    Client c;
    auto [stop_tx, stop_rx] = rt::make_watch(false);
    auto [tx, rx] = rt::make_channel<AlertEvent>(kAlertEventCapacity);
    rt::WatchReceiver client_stop = stop_tx.subscribe();
    if (protocol_is_quic(config.protocol)) {
        logger->info("Starting QUIC alert consumer: {}", log::url_for_log(config.quic_url));
        auto body = quic_consumer_task(config.quic_url, config.api_key, std::move(tx), std::move(client_stop),
                                       options.reconnect_pause, options.extra_ca_pem);
        c.task = rt::spawn(std::move(body));
        c.label = kLabelQuic;
    } else {
        std::string url = build_ws_url_with_auth(config.ws_url, config.api_key);
        logger->info("Starting WebSocket consumer: {}", log::url_for_log(config.ws_url));
        WebSocketConsumer client{std::move(url), std::move(tx), std::move(client_stop), options.extra_ca_pem,
                                 options.reconnect_pause};
        auto body = ws_consumer_task(std::move(client));
        c.task = rt::spawn(std::move(body));
        c.label = kLabelWebSocket;
    }
    c.stop.emplace(std::move(stop_tx));
    (void)stop_rx;  // the task needs no receiver of its own
    c.events = std::move(rx);
    return c;
}

rt::Task<void> handle_event(AlertEvent event, const Client& client, const AlertFeedContext& context) {
    auto logger = log::get(log::kGuiTarget);
    host::EventEmitter& app = *context.app;
    if (auto* row = std::get_if<AlertRow>(&event)) {
        AlertRow taken = std::move(*row);
        co_await process_alert_row(std::move(taken), app, context.alerts, context.settings, *context.cache_notify);
    } else if (auto* ctx = std::get_if<NewsContext>(&event)) {
        app.emit("news-context", ctx->serialize());
    } else if (std::holds_alternative<AlertConnected>(event)) {
        co_await set_flag(context.alert_status, true);
        app.emit("connection-status", std::string("{\"connected\":true,\"protocol\":\"") + client.label + "\"}");
        logger->info("Connected via {}", client.label);
    } else {
        co_await set_flag(context.alert_status, false);
        app.emit("connection-status", "{\"connected\":false}");
        logger->info("Disconnected from {}", client.label);
    }
}

// Waits forever (both sources closed, which a normal run never sees).
rt::Task<void> idle_forever() {
    for (;;) co_await rt::sleep(std::chrono::hours(24));
}

}  // namespace

bool protocol_is_quic(std::string_view protocol) { return protocol == "quic"; }

std::size_t page_alert_capacity(std::uint64_t max_alerts) {
    if (max_alerts == 0) return kPageDefaultAlertCap;
    return max_alerts > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                                : static_cast<std::size_t>(max_alerts);
}

rt::Task<void> ws_consumer_task(WebSocketConsumer client) { co_await WebSocketConsumer::run(std::move(client)); }

rt::Task<void> quic_consumer_task(std::string quic_url, std::optional<std::string> api_key, AlertEventSender tx,
                                  rt::WatchReceiver shutdown, std::chrono::steady_clock::duration pause,
                                  std::string extra_ca_pem) {
    QuicConsumerTesting testing;
    testing.reconnect_pause = pause;
    testing.extra_ca_pem = std::move(extra_ca_pem);
    co_await QuicConsumer::run(QuicConsumer(std::move(quic_url), std::move(api_key), std::move(testing)), std::move(tx),
                               std::move(shutdown));
}

rt::Task<void> process_alert_row(AlertRow row, host::EventEmitter& app, const SharedAlertList& alerts,
                                 const SharedSettings& settings, rt::Notify& cache_notify) {
    bool passes = false;
    std::uint64_t max_alerts = 0;
    bool audio = false;
    {
        auto read = co_await settings->read();
        passes = tier_passes(read->min_tier, row.tier);
        max_alerts = read->max_alerts;
        audio = read->audio_alerts;
    }
    if (!passes) co_return;
    // Encoded once, before the row moves into the list.
    std::string payload = row.serialize();
    const bool audio_alert = audio && row.tier == QualityTier::A;
    {
        // Uncontended (the usual case) the lock is taken without a wait.
        auto list = alerts->try_lock();
        if (!list) list.emplace(co_await alerts->lock());
        (*list)->push_back(std::move(row));
        if ((*list)->size() > max_alerts) (*list)->erase((*list)->begin());
    }
    cache_notify.notify_one();
    // The page keeps no more alerts than this, so no more of them need to
    // wait for it (read here with the setting, so a change applies at once).
    app.limit_waiting("new-alert", page_alert_capacity(max_alerts));
    app.emit("new-alert", std::move(payload));
    if (audio_alert) app.emit("audio-alert", "null");
}

rt::Task<void> start_consumer(AlertFeedContext context, ReconnectConfig config,
                              rt::Receiver<ReconnectConfig> reconnect_rx) {
    auto logger = log::get(log::kGuiTarget);
    Client client = start_client(config, context.options);
    bool events_open = true;
    bool config_open = true;
    // Stops the running client and starts one from the new configuration.
    auto restart = [&](ReconnectConfig next) {
        logger->info("Reconnect requested, stopping current consumer");
        client.stop->send(true);
        client.task.abort();
        config = std::move(next);
        client.events.close();  // queued events are discarded unhandled
        client.stop.reset();
        client = start_client(config, context.options);
        events_open = true;
    };
    for (;;) {
        // The client's events and the configurations, neither preferred; a
        // source that has ended is not waited on again (the events come from
        // a new channel after each restart).
        std::optional<AlertEvent> event;
        if (events_open && config_open) {
            auto next = co_await rt::select(client.events, reconnect_rx, rt::Order::Random);
            if (next.side == rt::Side::Second) {
                if (next.second) restart(std::move(*next.second));
                else config_open = false;
                continue;
            }
            event = std::move(next.first);
        } else if (events_open) {
            event = co_await client.events.recv();
        } else if (config_open) {
            auto next = co_await reconnect_rx.recv();
            if (next) restart(std::move(*next));
            else config_open = false;
            continue;
        } else {
            co_await idle_forever();
        }
        if (!event) {
            events_open = false;
            continue;
        }
        AlertEvent taken = std::move(*event);
        co_await handle_event(std::move(taken), client, context);
    }
}

}  // namespace tallyvane
