// The one call procedure of every server command (history, news, articles,
// symbol dossier, pattern watchlist):
//
//   1. the API base URL and key are copied from the held settings under the
//      read lock, and the lock is released before anything else happens;
//   2. the URL is the base URL followed by the path and, when given, "?" and
//      the query (plain concatenation: nothing trimmed, no "/" removed);
//   3. the command's INFO line is written: its prefix and the URL, without
//      the key or a password, control characters escaped;
//   4. one exchange (app/http/http_client.hpp) with a fresh client;
//   5. the answer: the body text of a status 200 to 299, or one error text.
//
//     auto access = co_await rest::read_server_access(*state);
//     rest::Call call;
//     call.path = "/api/symbols/" + percent_encode(symbol) + "/profile";
//     call.log_prefix = "Fetching symbol profile from: ";
//     auto body = co_await rest::call(access, std::move(call));
//     if (!body) co_return std::move(body).take_error();
//     co_return rest::json_value_answer(std::move(*body));
//
// Error texts:
//   "builder error"                                   the client cannot be made
//   "HTTP request failed: <description>"              no response head (app/http/http_client.hpp)
//   "API returned status 404 Not Found"               Answer::Body, status not 2xx; body unread
//   "API returned status 400 Bad Request: <body>"     Answer::StatusOnly, status not 2xx
//   "Failed to parse response: request or response body error"
//   "Failed to parse response: error decoding response body" (kDecodeError: the caller's reader)
// Nothing is logged on failure, but for an address refused for a control
// character or a space it holds (one WARN line, app/http/http_client.hpp).
//
// The answer for the exchange's outcome is app/rest/rest_answer.hpp's, with the
// status texts of app/rest/rest_status.hpp, and the body's text and JSON value of
// app/rest/rest_body.hpp: modules without I/O, included here for the callers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/state/app_state.hpp"
#include "app/http/http_client.hpp"
#include "app/rest/rest_answer.hpp"
#include "app/rest/rest_body.hpp"
#include "app/rest/rest_status.hpp"
#include "core/runtime.hpp"
#include "types/result.hpp"

namespace tallyvane::rest {

// What one call copies from the settings.
struct ServerAccess {
    std::string base_url;  // RuntimeSettings::api_url_or_default, unchanged
    std::optional<std::string> api_key;
};

ServerAccess server_access(const RuntimeSettings& settings);

// Copies the base URL and key under the settings read lock.
rt::Task<ServerAccess> read_server_access(const AppState& state);

// The same, with whatever `more` takes from the settings under the same lock
// (a default limit, say).
template <class F>
rt::Task<std::pair<ServerAccess, std::invoke_result_t<F&, const RuntimeSettings&>>> read_server_access(
    const AppState& state, F more) {
    auto settings = co_await state.settings->read();
    std::pair<ServerAccess, std::invoke_result_t<F&, const RuntimeSettings&>> out{server_access(*settings),
                                                                                  more(*settings)};
    settings.unlock();
    co_return out;
}

struct Call {
    http::Method method = http::Method::Get;
    std::string path;                      // after the base URL; outside text in it percent-encoded by the caller
    std::string query;                     // without the "?"; empty: none
    std::optional<std::string> json_body;  // compact JSON, sent with Content-Type
    Answer answer = Answer::Body;
    // The INFO line is this text followed by the URL. Outside text in it
    // (a symbol) must already be escaped with log::escape_controls.
    std::string log_prefix;
};

// The body text of a successful answer ("" for Answer::StatusOnly), or the
// error text. (Overloads, not a default argument: GCC 12 destroys a default
// argument of the co_await expression twice.)
rt::Task<Result<std::string>> call(ServerAccess access, Call request, http::Options options);
rt::Task<Result<std::string>> call(ServerAccess access, Call request);

// read_server_access, then call.
rt::Task<Result<std::string>> call(const AppState& state, Call request, http::Options options);
rt::Task<Result<std::string>> call(const AppState& state, Call request);

}  // namespace tallyvane::rest
