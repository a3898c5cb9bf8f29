#include "app/commands/settings_commands.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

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

// How long a save waits for the secret store's write of the key before it
// answers; the write goes on behind the answer.
constexpr std::chrono::seconds kKeyWriteWait{5};

// What a save asks of the secret store. The store is written only when the
// key differs from the one this run holds (the user typed a new one: Store),
// or when the held key is an older file's that the store has not taken yet
// (Move); the item is deleted only when the user removed the key this run
// held (Delete). A save of the key held (every filter click and pane drag,
// and the saves of a second window that still holds an older key) asks the
// store nothing, so it neither puts an older key back nor waits for a store
// that asks to be unlocked.
enum class KeyWrite { None, Store, Move, Delete };

KeyWrite key_write_for(const std::optional<std::string>& held, const std::optional<std::string>& next) {
    if (!has_key(next)) return has_key(held) ? KeyWrite::Delete : KeyWrite::None;
    if (next != held) return KeyWrite::Store;
    return RuntimeSettings::file_keeps_key(next) ? KeyWrite::Move : KeyWrite::None;
}

// The one thread of the secret store's writes: they run one after another,
// in the order in which the saves handed them over, so that the store ends
// with the last save's key however long one of them waits for the store.
rt::BlockingLane& key_write_lane() {
    static rt::BlockingLane* lane = new rt::BlockingLane(1, "tv-secret");
    return *lane;
}

// Writes handed over and not done yet.
std::atomic<int>& key_writes_pending() {
    static std::atomic<int> pending{0};
    return pending;
}

// The outcome of one write, for the save that waits for it.
struct KeyWriteOutcome {
    explicit KeyWriteOutcome(std::pair<rt::WatchSender, rt::WatchReceiver> watch)
        : done(std::move(watch.first)), done_seen(std::move(watch.second)) {}
    std::mutex mu;
    std::optional<Result<void>> result;
    rt::WatchSender done;         // the store's thread
    rt::WatchReceiver done_seen;  // the waiting save

    // The result once the write is done, waiting for it at most `wait`.
    rt::Task<std::optional<Result<void>>> wait_for(std::chrono::steady_clock::duration wait) {
        (void)co_await rt::first_of(done_seen.changed(), rt::sleep(wait));
        std::lock_guard lock(mu);
        co_return std::move(result);
    }
};

// Writes the held record to the file again, in turn with the saves: once
// the key of an older file is in the secret store, the file loses it.
rt::Task<void> save_held_again(SharedSettings settings, std::shared_ptr<rt::AsyncMutex<std::monostate>> serial) {
    auto one_at_a_time = co_await serial->lock();
    RuntimeSettings record;
    {
        auto held = co_await settings->read();
        record = *held;
    }
    auto save = [record = std::move(record)] { return record.save(); };
    (void)co_await rt::run_blocking(std::move(save));
}

// Hands the write over to the store's thread. A key the store took, or a
// removed one, is no longer kept in the file; when the file held one, it is
// written again without it. The error names the store's reason, never the
// key; a missing item is no failure of a deletion, and a deletion's failure
// is not told.
std::shared_ptr<KeyWriteOutcome> hand_over_key_write(AppState& state, KeyWrite write, std::optional<std::string> key) {
    auto outcome = std::make_shared<KeyWriteOutcome>(rt::make_watch(false));
    key_writes_pending().fetch_add(1);
    auto job = [outcome, write, key = std::move(key), settings = state.settings, serial = state.settings_update] {
        Result<void> result;
        if (write == KeyWrite::Delete) {
            keyring_delete();
        } else {
            result = keyring_store(*key);
        }
        if (result && RuntimeSettings::key_left_file()) rt::spawn(save_held_again(settings, serial));
        key_writes_pending().fetch_sub(1);
        {
            std::lock_guard lock(outcome->mu);
            outcome->result = std::move(result);
        }
        outcome->done.send(true);
    };
    rt::run_detached(key_write_lane(), std::move(job));
    return outcome;
}

// What the page hears of a new key that the store did not take. The key
// serves the run either way; the store was not changed.
Error key_not_stored(const std::string& reason) {
    return make_error("The API key could not be stored in the secret store (" + reason +
                      "); it is used until the program ends, and the secret store keeps the key it held before");
}

Error key_not_stored_yet() {
    return make_error(fmt::format(
        "The API key could not be stored in the secret store yet (it did not answer within {} seconds, and may be "
        "waiting to be unlocked); it is used until the program ends, and the secret store keeps the key it held "
        "before unless it takes this one when it answers",
        kKeyWriteWait.count()));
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

    // One call at a time from here to the hand-over to the feeds: the page
    // saves on every filter click, and two saves running side by side could
    // leave the held record, the file and the feeds each with another call's
    // values.
    auto one_at_a_time = co_await state.settings_update->lock();

    bool changed;
    KeyWrite write;
    {
        auto held = co_await state.settings->read();
        changed = connection_changed(*held, *next);
        write = key_write_for(held->api_key, next->api_key);
    }
    hide_api_key_in_log(next->api_key);
    {
        auto held = co_await state.settings->write();
        *held = *next;
    }
    // The user removed the key: an older file's key is not kept any longer.
    if (write == KeyWrite::Delete) (void)RuntimeSettings::key_left_file();

    // The record is applied and the file written before the secret store is
    // asked: a store that asks the user to unlock it, or does not answer,
    // holds neither this save nor the ones after it. Its write is handed
    // over now, in the order of the saves, and this call waits for it (at
    // most kKeyWriteWait) only after the feeds have their configurations and
    // the next save may run.
    auto save = [record = *next] { return record.save(); };
    Result<void> saved = co_await rt::run_blocking(std::move(save));

    std::shared_ptr<KeyWriteOutcome> outcome;
    // An older file's key is offered again at most once at a time: a store
    // that is still busy with an earlier write is not asked once more.
    const bool offer_move = write == KeyWrite::Move && key_writes_pending().load() == 0;
    if (write == KeyWrite::Store || write == KeyWrite::Delete || offer_move)
        outcome = hand_over_key_write(state, write, next->api_key);
    if (!saved) co_return std::move(saved).take_error();

    if (changed) {
        const std::string base = next->api_url_or_default();
        ReconnectConfig alert = alert_feed_config(base, *next);
        const bool quic = next->protocol == "quic";
        log::get(log::kGuiTarget)
            ->info("Connection settings changed, triggering reconnection ({}: {})",
                   log::escape_controls(next->protocol), log::url_for_log(quic ? alert.quic_url : alert.ws_url));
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
    one_at_a_time.unlock();

    if (!outcome) co_return std::string("null");
    std::optional<Result<void>> result = co_await outcome->wait_for(kKeyWriteWait);
    // Only a new key's fate is told, once, by the call that brought it: an
    // older file's key that the store refuses stays in the file (and serves
    // every start), and a failed deletion leaves nothing the page can mend.
    if (write != KeyWrite::Store) co_return std::string("null");
    if (!result) co_return key_not_stored_yet();
    if (!*result && !RuntimeSettings::file_keeps_key(next->api_key)) co_return key_not_stored(result->error());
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
