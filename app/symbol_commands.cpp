// The commands of the symbol dossier and the pattern watchlist. The dossier
// commands pass the server's JSON value on as it is (the profile, and the
// symbol's alert and news history page by page); the watchlist commands add
// or remove one symbol and answer a confirmation text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "app/command_args.hpp"
#include "app/command_bodies.hpp"
#include "app/rest_client.hpp"
#include "app/server_addresses.hpp"
#include "app/unicode_case.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "types/json_record.hpp"

namespace tallyvane {
namespace {

// The bodies of the two watchlist requests: {"symbols":["…"]}.
struct AddSymbolsRequest {
    std::vector<std::string> symbols;
};
struct RemoveSymbolsRequest {
    std::vector<std::string> symbols;
};

}  // namespace

template <>
struct json::Record<AddSymbolsRequest> {
    static constexpr std::string_view name = "AddSymbolsRequest";
    static constexpr auto fields = std::array{json::field<&AddSymbolsRequest::symbols>("symbols")};
};
template <>
struct json::Record<RemoveSymbolsRequest> {
    static constexpr std::string_view name = "RemoveSymbolsRequest";
    static constexpr auto fields = std::array{json::field<&RemoveSymbolsRequest::symbols>("symbols")};
};

namespace {

// One endpoint of the dossier: the path after "/api/symbols/<symbol>",
// whether it is asked for page by page, and the INFO line before the URL.
struct DossierEndpoint {
    std::string_view tail;
    bool paged;
    std::string_view log_prefix;
};
constexpr DossierEndpoint kProfile{"/profile", false, "Fetching symbol profile from: "};
constexpr DossierEndpoint kAlerts{"/alerts", true, "Fetching symbol alerts from: "};
constexpr DossierEndpoint kNews{"/news", true, "Fetching symbol news from: "};

commands::Answer dossier_value(host::InvokeCall& call, const DossierEndpoint& endpoint) {
    auto state = commands::app_state(call);
    if (!state) co_return std::move(state).take_error();
    CommandArgs args(call.name, call.args_json);
    auto symbol = args.required<std::string>("symbol");
    if (!symbol) co_return std::move(symbol).take_error();
    std::optional<std::int64_t> page, per_page;
    if (endpoint.paged) {
        auto p = args.optional_integer("page");
        if (!p) co_return std::move(p).take_error();
        auto pp = args.optional_integer("perPage");
        if (!pp) co_return std::move(pp).take_error();
        page = *p;
        per_page = *pp;
    }

    rest::Call request;
    // Upper-cased, then one path segment: a blank, "/", "?" or "#" in the
    // symbol is escaped and cannot reach another path or start a query.
    request.path = "/api/symbols/" + path_segment(to_upper_full(*symbol)) + std::string(endpoint.tail);
    // The page numbers go out as given; their range is the server's to judge.
    if (endpoint.paged) request.query = fmt::format("page={}&per_page={}", page.value_or(1), per_page.value_or(50));
    request.log_prefix = std::string(endpoint.log_prefix);
    auto body = co_await rest::call(**state, std::move(request));
    if (!body) co_return std::move(body).take_error();
    co_return rest::json_value_answer(*body);
}

// One watchlist edit: the symbol goes in the body exactly as the page sent
// it; the server's word alone decides the outcome.
struct WatchlistEdit {
    http::Method method = http::Method::Post;
    std::string body;          // compact JSON
    std::string log_prefix;    // the INFO line before the URL
    std::string success_line;  // logged on a status 200 to 299
    std::string answer;        // the result text
};

commands::Answer edit_watchlist(const AppState& state, WatchlistEdit edit) {
    rest::Call request;
    request.method = edit.method;
    request.path = "/api/watchlist/symbols/patterns";
    request.json_body = std::move(edit.body);
    request.answer = rest::Answer::StatusOnly;
    request.log_prefix = std::move(edit.log_prefix);
    auto done = co_await rest::call(state, std::move(request));
    if (!done) co_return std::move(done).take_error();
    log::get(log::kGuiTarget)->info("{}", edit.success_line);
    std::string answer;
    json::append_quoted(answer, edit.answer);
    co_return answer;
}

}  // namespace

namespace commands {

Answer fetch_symbol_profile(host::InvokeCall& call) { return dossier_value(call, kProfile); }
Answer fetch_symbol_alerts(host::InvokeCall& call) { return dossier_value(call, kAlerts); }
Answer fetch_symbol_news(host::InvokeCall& call) { return dossier_value(call, kNews); }

Answer add_to_pattern_watchlist(host::InvokeCall& call) {
    auto state = app_state(call);
    if (!state) co_return std::move(state).take_error();
    CommandArgs args(call.name, call.args_json);
    auto symbol = args.required<std::string>("symbol");
    if (!symbol) co_return std::move(symbol).take_error();
    const std::string logged = log::escape_controls(*symbol);
    WatchlistEdit edit;
    edit.method = http::Method::Post;
    edit.body = json::to_text(AddSymbolsRequest{{*symbol}});
    edit.log_prefix = fmt::format("Adding symbol {} to pattern watchlist via: ", logged);
    edit.success_line = fmt::format("Successfully added {} to pattern watchlist", logged);
    edit.answer = fmt::format("Added {} to pattern watchlist", *symbol);
    co_return co_await edit_watchlist(**state, std::move(edit));
}

Answer remove_from_pattern_watchlist(host::InvokeCall& call) {
    auto state = app_state(call);
    if (!state) co_return std::move(state).take_error();
    CommandArgs args(call.name, call.args_json);
    auto symbol = args.required<std::string>("symbol");
    if (!symbol) co_return std::move(symbol).take_error();
    const std::string logged = log::escape_controls(*symbol);
    WatchlistEdit edit;
    edit.method = http::Method::Delete;
    edit.body = json::to_text(RemoveSymbolsRequest{{*symbol}});
    edit.log_prefix = fmt::format("Removing symbol {} from pattern watchlist via: ", logged);
    edit.success_line = fmt::format("Successfully removed {} from pattern watchlist", logged);
    edit.answer = fmt::format("Removed {} from pattern watchlist", *symbol);
    co_return co_await edit_watchlist(**state, std::move(edit));
}

}  // namespace commands
}  // namespace tallyvane
