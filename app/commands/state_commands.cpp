/*
 * Reads and clears the alert list and the connection flags that the feeds keep in AppState. Each
 * command first gets the state from the call and answers its error if there is none. It then takes
 * its locks one after another, never one inside another, copies or changes the held value, and
 * builds the JSON text from the copy. The two flag commands share one helper that picks the flag
 * by member pointer.
 */
#include "app/commands/state_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/state/app_state.hpp"
#include "types/json.hpp"

namespace tallyvane::commands {

namespace {

// which names the SharedFlag member to read, so pattern_status and news_status share this body;
// the answer is the bare JSON word true or false.
rt::Task<Result<std::string>> flag(host::InvokeCall& call, SharedFlag AppState::*which) {
    auto state = app_state(call);
    if (!state) co_return std::move(state).take_error();
    bool value;
    {
        auto guard = co_await ((**state).*which)->lock();
        value = *guard;
    }
    co_return std::string(value ? "true" : "false");
}

}  // namespace

Answer get_alerts(host::InvokeCall& call) {
    auto state = app_state(call);
    if (!state) co_return std::move(state).take_error();
    std::vector<AlertRow> rows;
    {
        auto alerts = co_await (*state)->alerts->lock();
        rows.assign(alerts->begin(), alerts->end());
        std::reverse(rows.begin(), rows.end());  // newest first
    }
    co_return json::to_text(rows);
}

Answer clear_alerts(host::InvokeCall& call) {
    auto state = app_state(call);
    if (!state) co_return std::move(state).take_error();
    auto alerts = co_await (*state)->alerts->lock();
    alerts->clear();
    // Deleted while the list is locked, so no new alert comes before the
    // deletion; a failure (no file, no permission) is ignored.
    std::error_code ignored;
    std::filesystem::remove((*state)->cache_path, ignored);
    alerts.unlock();
    co_return std::string("null");
}

Answer get_connection_status(host::InvokeCall& call) {
    auto state = app_state(call);
    if (!state) co_return std::move(state).take_error();
    bool connected;
    {
        auto flag = co_await (*state)->alert_status->lock();
        connected = *flag;
    }
    // The status flag's lock is released at the end of the block above, before this read lock is
    // taken, so the two are never held together.
    auto settings = co_await (*state)->settings->read();
    // The same exact test the alert feed uses to pick its client.
    const bool quic = settings->protocol == "quic";
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("connected");
    w.bool_value(connected);
    w.key("protocol");
    // The test above is exact, so a protocol of "QUIC" or "Quic" is reported as "WebSocket".
    w.string_value(quic ? "QUIC" : "WebSocket");
    w.end_object();
    settings.unlock();
    co_return out;
}

Answer get_pattern_connection_status(host::InvokeCall& call) { return flag(call, &AppState::pattern_status); }

Answer get_news_connection_status(host::InvokeCall& call) { return flag(call, &AppState::news_status); }

}  // namespace tallyvane::commands
