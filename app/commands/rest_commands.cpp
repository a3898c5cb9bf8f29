/*
 * Builds limited GETs against the alert server and turns the recent-alert history into the page's
 * rows. fetch_with_limit reads the optional limit, then takes the server access and the default
 * limit together. fetch_recent_alerts decodes the body strictly and writes each converted row
 * straight into one JSON array.
 */
#include "app/commands/rest_commands.hpp"

#include <fmt/format.h>

#include "app/state/app_state.hpp"
#include "app/commands/command_args.hpp"
#include "app/rest/recent_alerts.hpp"
#include "app/rest/rest_client.hpp"
#include "core/log.hpp"
#include "types/json.hpp"
#include "types/rest_rows.hpp"

namespace tallyvane::commands {

Answer fetch_with_limit(host::InvokeCall& call, std::string_view path, std::string_view log_prefix,
                        std::int64_t RuntimeSettings::*default_limit) {
    auto state = app_state(call);
    if (!state) co_return std::move(state).take_error();
    CommandArgs args(call.name, call.args_json);
    auto limit = args.optional_integer("limit");
    if (!limit) co_return std::move(limit).take_error();

    // The member pointer picks which setting is the default; the lambda lets read_server_access
    // read it under the same lock as the base URL and key.
    auto default_of = [default_limit](const RuntimeSettings& s) { return s.*default_limit; };
    auto taken = co_await rest::read_server_access(**state, default_of);
    rest::Call request;
    request.path = std::string(path);
    // With no limit argument and the setting at 200 the query is "limit=200"; a given 0 is sent as
    // "limit=0".
    request.query = fmt::format("limit={}", limit->value_or(taken.second));
    request.log_prefix = std::string(log_prefix);
    co_return co_await rest::call(std::move(taken.first), std::move(request));
}

Answer fetch_recent_alerts(host::InvokeCall& call) {
    auto body = co_await fetch_with_limit(call, "/api/alerts/recent",
                                          "Fetching recent alerts from: ", &RuntimeSettings::startup_alerts_limit);
    if (!body) co_return std::move(body).take_error();

    auto rows = read_recent_alerts_body(*body);
    if (!rows) co_return make_error(std::string(rest::kDecodeError));
    // The raw body is released once decoded, so the text and the answer are not held at the same
    // time.
    body->clear();
    body->shrink_to_fit();
    // Each row is converted and written at once: the answer is the JSON
    // array of the rows, and no list of them is ever held.
    std::string answer;
    // An estimate of 1024 bytes per row plus the two brackets; for example, 100 rows reserve
    // 102402 bytes, and the string still grows past that if needed.
    answer.reserve(rows->size() * 1024 + 2);
    {
        LocalZoneHold zone;  // one look-up of TZ for the whole list
        json::Writer w(answer);
        w.begin_array();
        for (auto& row : *rows) recent_alert_to_row(std::move(row)).serialize(w);
        w.end_array();
    }
    // The rows were moved from, not removed, so size() is still the number fetched.
    log::get(log::kGuiTarget)->info("Fetched {} recent alerts", rows->size());
    co_return answer;
}

}  // namespace tallyvane::commands
