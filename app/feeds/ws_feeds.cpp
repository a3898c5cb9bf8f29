#include "app/feeds/ws_feeds.hpp"

#include <functional>

#include "app/settings/server_addresses.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/src/ws/ws_session.hpp"
#include "core/src/ws/ws_transport.hpp"
#include "types/server_message.hpp"

namespace tallyvane {
namespace {

// One decoded text frame of a feed.
struct Decoded {
    enum class Kind { Item, Status, Ping, Invalid } kind = Kind::Invalid;
    std::string item_json;   // Item: the payload of the item event
    std::string item_log;    // Item: the arguments of the item line
    bool connected = false;  // Status
    std::string error;       // Invalid
};

// Everything in which the two feeds differ.
struct FeedTable {
    const char* item_event;
    const char* status_event;
    const char* connecting;            // {} url without key
    const char* connect_failed;        // {} error
    const char* connected;             // {} HTTP status
    const char* reconnect_in_session;  // also while connecting
    const char* item_line;             // {} item_log
    const char* status_line;           // {} true/false
    const char* app_ping;
    const char* parse_failed;   // {} error, {} text
    ws::SessionLines session;   // the WS ping and the close frame
    const char* receive_error;  // {} error
    const char* stream_ended;
    const char* reconnecting;
    const char* reconnect_in_delay;
    Decoded (*decode)(std::string_view text);
};

// One decoded frame of a feed whose messages are an item, a status or a
// ping; item_log gives the arguments of the item line.
template <class Item>
Decoded decode_feed(Result<std::variant<Item, FeedStatus, FeedPing>> msg, std::string (*item_log)(const Item&)) {
    if (!msg) {
        Decoded d;
        d.error = msg.error();
        return d;
    }
    return visit_envelope(
        std::move(*msg),
        [item_log](Item item) {
            Decoded d;
            d.kind = Decoded::Kind::Item;
            d.item_json = item.serialize();
            d.item_log = item_log(item);
            return d;
        },
        [](bool connected) {
            Decoded d;
            d.kind = Decoded::Kind::Status;
            d.connected = connected;
            return d;
        },
        [] {
            Decoded d;
            d.kind = Decoded::Kind::Ping;
            return d;
        });
}

Decoded decode_pattern(std::string_view text) {
    return decode_feed<PatternAlertMessage>(decode_pattern_server_message(text), [](const PatternAlertMessage& p) {
        return log::escape_controls(p.symbol + " " + p.pattern_type);
    });
}

Decoded decode_news(std::string_view text) {
    return decode_feed<NewsArticleMessage>(
        decode_news_server_message(text), [](const NewsArticleMessage& a) { return log::escape_controls(a.headline); });
}

constexpr FeedTable kPatternFeed{
    .item_event = "new-pattern",
    .status_event = "pattern-connection-status",
    .connecting = "Connecting to pattern WebSocket: {}",
    .connect_failed = "Failed to connect to pattern WebSocket: {}",
    .connected = "Pattern WebSocket connected (status: {})",
    .reconnect_in_session = "Pattern consumer: reconnect requested with new config",
    .item_line = "Received pattern: {}",
    .status_line = "Pattern status: connected={}",
    .app_ping = "Pattern: app-level ping received, sending text pong",
    .parse_failed = "Failed to parse pattern message: {} - {}",
    .session = {.target = log::kGuiTarget,
                .ping = "Pattern: WS ping received, sending WS pong",
                .binary = nullptr,
                .pong = nullptr,
                .closed = "Pattern WebSocket closed by server: {}"},
    .receive_error = "Pattern WebSocket error: {}",
    .stream_ended = "Pattern WebSocket stream ended",
    .reconnecting = "Reconnecting to pattern WebSocket...",
    .reconnect_in_delay = "Pattern consumer: reconnect with new config (skipping delay)",
    .decode = decode_pattern,
};

constexpr FeedTable kNewsFeed{
    .item_event = "new-news",
    .status_event = "news-connection-status",
    .connecting = "Connecting to news WebSocket: {}",
    .connect_failed = "Failed to connect to news WebSocket: {}",
    .connected = "News WebSocket connected (status: {})",
    .reconnect_in_session = "News consumer: reconnect requested with new config",
    .item_line = "Received news: {}",
    .status_line = "News status: connected={}",
    .app_ping = "News: app-level ping received, sending text pong",
    .parse_failed = "Failed to parse news message: {} - {}",
    .session = {.target = log::kGuiTarget,
                .ping = "News: WS ping received, sending WS pong",
                .binary = nullptr,
                .pong = nullptr,
                .closed = "News WebSocket closed by server: {}"},
    .receive_error = "News WebSocket error: {}",
    .stream_ended = "News WebSocket stream ended",
    .reconnecting = "Reconnecting to news WebSocket...",
    .reconnect_in_delay = "News consumer: reconnect with new config (skipping delay)",
    .decode = decode_news,
};

// Sets the flag, releases it, then reports the value to the page.
rt::Task<void> report(const FeedTable& feed, host::EventEmitter& app, const SharedFlag& flag, bool value) {
    {
        auto guard = co_await flag->lock();
        *guard = value;
    }
    app.emit(feed.status_event, value ? "true" : "false");
}

struct FeedState {
    std::string url;
    std::optional<std::string> api_key;
    bool config_open = true;  // the reconfiguration channel still has senders
};

void adopt(FeedState& st, WsReconnectConfig cfg) {
    st.url = std::move(cfg.url);
    st.api_key = std::move(cfg.api_key);
}

using Connected = Result<std::unique_ptr<ws::Connection>>;

// One connection attempt as a task of its own, its outcome handed over
// through out: the feed can then leave an attempt at once, whatever the
// attempt waits for (a name lookup, a silent address, a server that never
// answers the upgrade), and nothing waits for the abandoned attempt to end.
rt::Task<void> connect_attempt(std::string address, ws::ConnectOptions options, rt::Sender<Connected> out) {
    auto connected = co_await ws::Connection::connect(std::move(address), std::move(options));
    (void)co_await out.send(std::move(connected));
}

// Aborts the task when the scope ends, also when the feed's own task is
// cancelled.
struct AbortAtExit {
    rt::TaskHandle task;
    ~AbortAtExit() { task.abort(); }
};

// A feed's part of one open session (core/src/ws/ws_session.hpp): the
// reconfiguration channel as its own wait, items and status forwarded to the
// page. A taken reconfiguration is adopted here and ends the session.
struct FeedSession {
    const FeedTable& feed;
    const ws::SessionLines& lines;
    std::shared_ptr<log::Logger> logger;
    host::EventEmitter& app;
    const SharedFlag& flag;
    FeedState& st;
    rt::Receiver<WsReconnectConfig>& rx;
    ws::Connection& conn;

    rt::Receiver<WsReconnectConfig>& own() { return rx; }
    // A reconfiguration is waiting, or the channel has ended.
    bool own_pending() const { return rx.poll_ready().has_value(); }

    rt::Task<ws::OwnStep> on_own() {
        auto cfg = rx.try_recv();
        if (!cfg) {
            if (rx.poll_ready() != std::optional<bool>(false)) co_return ws::OwnStep::Continue;
            st.config_open = false;
            co_return ws::OwnStep::StopWatching;
        }
        logger->info(feed.reconnect_in_session);
        adopt(st, std::move(*cfg));
        (void)co_await conn.send_close();
        co_await report(feed, app, flag, false);
        co_return ws::OwnStep::EndSession;
    }

    rt::Task<void> on_text(std::string& text) {
        Decoded d = feed.decode(text);
        switch (d.kind) {
            case Decoded::Kind::Item:
                logger->debug(fmt::runtime(feed.item_line), d.item_log);
                app.emit(feed.item_event, std::move(d.item_json));
                break;
            case Decoded::Kind::Status:
                logger->debug(fmt::runtime(feed.status_line), d.connected);
                co_await report(feed, app, flag, d.connected);
                break;
            case Decoded::Kind::Ping:
                logger->info(feed.app_ping);
                co_await ws::send_text_pong(conn);
                break;
            case Decoded::Kind::Invalid:
                logger->warn(fmt::runtime(feed.parse_failed), log::clip_payload(d.error), log::clip_payload(text));
                break;
        }
    }
};

// One open session, until it ends. A waiting reconfiguration goes before a
// waiting frame.
rt::Task<void> run_session(const FeedTable& feed, host::EventEmitter& app, const SharedFlag& flag, FeedState& st,
                           rt::Receiver<WsReconnectConfig>& rx, ws::Connection& conn) {
    auto logger = log::get(log::kGuiTarget);
    FeedSession session{feed, feed.session, logger, app, flag, st, rx, conn};
    const ws::SessionEnd end = co_await ws::read_session(conn, session, st.config_open);
    switch (end.why) {
        case ws::SessionEnd::Why::Own:
        case ws::SessionEnd::Why::Closed: break;
        case ws::SessionEnd::Why::Failed:
            logger->error(fmt::runtime(feed.receive_error), log::clip_payload(end.error));
            break;
        case ws::SessionEnd::Why::Ended: logger->info(feed.stream_ended); break;
    }
}

rt::Task<void> run_feed(const FeedTable& feed, std::shared_ptr<host::EventEmitter> app, std::string url,
                        std::optional<std::string> api_key, SharedFlag flag, rt::Receiver<WsReconnectConfig> rx,
                        WsFeedOptions options) {
    auto logger = log::get(log::kGuiTarget);
    FeedState st{std::move(url), std::move(api_key)};
    for (;;) {
        // Attempt; a reconfiguration sent meanwhile waits in the channel.
        std::string address = build_ws_url_with_auth(st.url, st.api_key);
        logger->info(fmt::runtime(feed.connecting), log::url_for_log(st.url));
        ws::ConnectOptions connect_options;
        // Keepalive as on the alert feed, so that a peer gone without a word
        // (a half-open connection) ends the session here too.
        connect_options.keepalive = true;
        connect_options.extra_ca_pem = options.extra_ca_pem;
        // A reconfiguration that arrives meanwhile is taken at once: the
        // attempt is abandoned and the new address tried at once, as the
        // alert feed does with its client. Its sender (reconnect, holding
        // the settings read lock, which the alert feed needs for every
        // alert) thus never waits for an attempt, however long that takes.
        // An attempt that ends at the same wake-up is taken first.
        auto [outcome_tx, outcome_rx] = rt::make_channel<Connected>(1);
        AbortAtExit attempt{
            rt::spawn(connect_attempt(std::move(address), std::move(connect_options), std::move(outcome_tx)))};
        std::optional<Connected> outcome;
        std::optional<WsReconnectConfig> taken;
        while (!outcome && !taken) {
            if (st.config_open && co_await rt::first_ready(outcome_rx, rx, rt::Order::Fixed) == 1) {
                taken = rx.try_recv();
                if (!taken && rx.poll_ready() == std::optional<bool>(false)) st.config_open = false;
                continue;
            }
            outcome = co_await outcome_rx.recv();
            if (!outcome) outcome.emplace(make_error("connection attempt ended"));
        }
        if (taken) {
            logger->info(feed.reconnect_in_session);
            adopt(st, std::move(*taken));
            continue;
        }
        Connected& connected = *outcome;
        if (!connected) {
            logger->error(fmt::runtime(feed.connect_failed), log::clip_payload(connected.error()));
            co_await report(feed, *app, flag, false);
        } else {
            std::unique_ptr<ws::Connection> conn = std::move(*connected);
            logger->info(fmt::runtime(feed.connected), conn->status_text());
            co_await report(feed, *app, flag, true);
            co_await run_session(feed, *app, flag, st, rx, *conn);
            co_await report(feed, *app, flag, false);
            conn.reset();  // released without sending anything more
        }

        // Delay, raced against a reconfiguration; neither is preferred.
        if (!st.config_open) {
            co_await rt::sleep(options.reconnect_delay);
            logger->info(feed.reconnecting);
            continue;
        }
        auto timer = rt::sleep(options.reconnect_delay);
        auto cfg_ready = rx.ready();
        auto first = co_await rt::first_of(std::move(timer), std::move(cfg_ready), rt::Order::Random);
        std::optional<WsReconnectConfig> cfg;
        if (first.index() == 1) {
            if (std::get<1>(first)) {
                cfg = rx.try_recv();
            } else {
                // No sender left: wait out the delay as usual.
                st.config_open = false;
                co_await rt::sleep(options.reconnect_delay);
            }
        }
        if (cfg) {
            logger->info(feed.reconnect_in_delay);
            adopt(st, std::move(*cfg));
        } else {
            logger->info(feed.reconnecting);
        }
    }
}

}  // namespace

rt::Task<void> start_pattern_consumer(std::shared_ptr<host::EventEmitter> app, std::string url,
                                      std::optional<std::string> api_key, SharedFlag pattern_status,
                                      rt::Receiver<WsReconnectConfig> reconnect_rx, WsFeedOptions options) {
    co_await run_feed(kPatternFeed, std::move(app), std::move(url), std::move(api_key), std::move(pattern_status),
                      std::move(reconnect_rx), std::move(options));
}

rt::Task<void> start_news_consumer(std::shared_ptr<host::EventEmitter> app, std::string url,
                                   std::optional<std::string> api_key, SharedFlag news_status,
                                   rt::Receiver<WsReconnectConfig> reconnect_rx, WsFeedOptions options) {
    co_await run_feed(kNewsFeed, std::move(app), std::move(url), std::move(api_key), std::move(news_status),
                      std::move(reconnect_rx), std::move(options));
}

}  // namespace tallyvane
