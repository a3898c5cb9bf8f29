#include "app/commands/settings_commands.hpp"

#include <fmt/format.h>

#include "app/state/app_state.hpp"
#include "app/commands/command_args.hpp"
#include "app/settings/secret_store.hpp"
#include "app/settings/server_addresses.hpp"
#include "app/settings/settings.hpp"
#include "core/rt/blocking.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "types/json.hpp"

namespace tallyvane::commands {
namespace {

// The optional API base URL as the log shows it: Some("...") or None, with
// neither a password nor a key in it.
std::string api_url_for_log(const std::optional<std::string>& api_url) {
    if (!api_url) return "None";
    return "Some(" + log::escape_controls(json::debug_quoted(log::redact_url(*api_url))) + ")";
}

bool connection_changed(const RuntimeSettings& a, const RuntimeSettings& b) {
    return a.api_url != b.api_url || a.api_key != b.api_key || a.protocol != b.protocol || a.quic_url != b.quic_url;
}

ReconnectConfig alert_feed_config(const std::string& base, const RuntimeSettings& s) {
    return ReconnectConfig{derive_ws_url(base, kAlertFeedPath), s.api_key, s.protocol, s.quic_url};
}

bool has_key(const std::optional<std::string>& key) { return key && !key->empty(); }

// What the secret store makes of the record's key: stored when there is one;
// when there is none, the item is deleted only if the user removed a key that
// this run held (removed). A run that never read the key (the store did not
// answer at start) holds none, and its saves leave the stored key alone. A
// missing item is no failure. The error names the store's reason, never the
// key.
Result<void> store_key(const std::optional<std::string>& key, bool removed) {
    if (has_key(key)) {
        if (auto stored = keyring_store(*key); !stored)
            return make_error("The API key could not be stored in the secret store (" + stored.error() +
                              "); it is used until the program ends and must be entered again at the next start");
        RuntimeSettings::key_left_file();
        return {};
    }
    if (removed) {
        keyring_delete();
        RuntimeSettings::key_left_file();
    }
    return {};
}

}  // namespace

Answer get_settings(host::InvokeCall& call) {
    auto state = app_state(call);
    if (!state) co_return std::move(state).take_error();
    auto settings = co_await (*state)->settings->read();
    log::get(log::kGuiTarget)
        ->info("get_settings called - api_url: {}, protocol: {}", api_url_for_log(settings->api_url),
               log::escape_controls(settings->protocol));
    RuntimeSettings copy = *settings;
    settings.unlock();
    co_return copy.to_json();
}

Answer update_settings(host::InvokeCall& call) {
    auto state_ = app_state(call);
    if (!state_) co_return std::move(state_).take_error();
    AppState& state = **state_;
    CommandArgs args(call.name, call.args_json);
    auto next = args.required<RuntimeSettings>("settings");
    if (!next) co_return std::move(next).take_error();

    // One call at a time from here to the end: the page saves on every
    // filter click, and two saves running side by side could leave the held
    // record, the secret store and the file each with another call's values.
    auto one_at_a_time = co_await state.settings_update->lock();

    bool changed;
    bool key_removed;
    {
        auto held = co_await state.settings->read();
        changed = connection_changed(*held, *next);
        key_removed = has_key(held->api_key) && !has_key(next->api_key);
    }
    {
        auto held = co_await state.settings->write();
        *held = *next;
    }

    // A key the store refuses stays in the held record for this run; the
    // other settings are saved and applied all the same. The page hears of
    // it once, from the call that brought the key: the page saves the whole
    // record on every filter click and pane drag, and later saves of the
    // same held key answer success. Each of them still offers the key to the
    // store, which takes it once it answers again. A key held from the start
    // that the store refused to take over from an older settings file is not
    // lost: the file keeps it until the store takes it, so there is nothing
    // to tell.
    auto store = [key = next->api_key, key_removed] { return store_key(key, key_removed); };
    Result<void> key_stored = co_await rt::run_blocking(std::move(store));
    std::optional<std::string>& settled_key = *one_at_a_time;
    const bool tell_refusal =
        !key_stored && settled_key != next->api_key && !RuntimeSettings::file_keeps_key(next->api_key);
    if (key_stored) settled_key = next->api_key;

    auto save = [record = *next] { return record.save(); };
    Result<void> saved = co_await rt::run_blocking(std::move(save));
    if (!saved) co_return std::move(saved).take_error();

    if (changed) {
        const std::string base = next->api_url_or_default();
        ReconnectConfig alert = alert_feed_config(base, *next);
        const bool quic = next->protocol == "quic";
        log::get(log::kGuiTarget)
            ->info("Connection settings changed, triggering reconnection ({}: {})", log::escape_controls(next->protocol),
                   log::url_for_log(quic ? alert.quic_url : alert.ws_url));
        auto alert_tx = state.reconnect_tx;
        auto sent = co_await alert_tx.send(std::move(alert));
        if (!sent) co_return std::move(sent).take_error();
        WsReconnectConfig pattern{derive_ws_url(base, kPatternFeedPath), next->api_key};
        WsReconnectConfig news{derive_ws_url(base, kNewsFeedPath), next->api_key};
        auto pattern_tx = state.pattern_reconnect_tx;
        (void)co_await pattern_tx.send(std::move(pattern));
        auto news_tx = state.news_reconnect_tx;
        (void)co_await news_tx.send(std::move(news));
    }
    if (tell_refusal) {
        settled_key = next->api_key;
        co_return std::move(key_stored).take_error();
    }
    co_return std::string("null");
}

Answer reconnect(host::InvokeCall& call) {
    auto state_ = app_state(call);
    if (!state_) co_return std::move(state_).take_error();
    AppState& state = **state_;
    std::string base;
    ReconnectConfig alert;
    {
        auto held = co_await state.settings->read();
        base = held->api_url_or_default();
        alert = alert_feed_config(base, *held);
    }
    log::get(log::kGuiTarget)->info("Manual reconnect requested (all consumers)");
    auto alert_tx = state.reconnect_tx;
    auto sent = co_await alert_tx.send(std::move(alert));
    if (!sent) co_return std::move(sent).take_error();

    // Held across both hand-overs: an update_settings arriving meanwhile
    // waits until the pattern and news feeds have their addresses.
    auto held = co_await state.settings->read();
    WsReconnectConfig pattern{derive_ws_url(base, kPatternFeedPath), held->api_key};
    auto pattern_tx = state.pattern_reconnect_tx;
    (void)co_await pattern_tx.send(std::move(pattern));
    WsReconnectConfig news{derive_ws_url(base, kNewsFeedPath), held->api_key};
    auto news_tx = state.news_reconnect_tx;
    (void)co_await news_tx.send(std::move(news));
    held.unlock();
    co_return std::string("null");
}

}  // namespace tallyvane::commands
