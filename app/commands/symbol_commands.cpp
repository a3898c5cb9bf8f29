#include "app/commands/symbol_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/state/app_state.hpp"
#include "app/commands/command_args.hpp"
#include "app/rest/rest_client.hpp"
#include "app/settings/server_addresses.hpp"
#include "app/commands/unicode_case.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "types/json.hpp"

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
    co_return rest::json_value_answer(std::move(*body));
}

// The words of one watchlist edit in its texts:
//   "Adding symbol {} to pattern watchlist via: {}"     (INFO, before the request)
//   "Successfully added {} to pattern watchlist"        (INFO, on a status 200 to 299)
//   "Added {} to pattern watchlist"                     (the result)
// and the same with "Removing", "removed", "Removed" and "from".
struct WatchlistEdit {
    http::Method method;
    std::string_view doing, done, done_capitalised, preposition;
};
constexpr WatchlistEdit kAdd{http::Method::Post, "Adding", "added", "Added", "to"};
constexpr WatchlistEdit kRemove{http::Method::Delete, "Removing", "removed", "Removed", "from"};

// The symbol goes in the body exactly as the page sent it, and the log lines
// show it with its control characters escaped. The server's word alone
// decides the outcome.
template <class Body>
commands::Answer edit_watchlist(host::InvokeCall& call, const WatchlistEdit& edit) {
    auto state = commands::app_state(call);
    if (!state) co_return std::move(state).take_error();
    CommandArgs args(call.name, call.args_json);
    auto symbol = args.required<std::string>("symbol");
    if (!symbol) co_return std::move(symbol).take_error();
    const std::string logged = log::escape_controls(*symbol);

    rest::Call request;
    request.method = edit.method;
    request.path = "/api/watchlist/symbols/patterns";
    Body body;
    body.symbols.push_back(*symbol);
    request.json_body = json::to_text(body);
    request.answer = rest::Answer::StatusOnly;
    request.log_prefix = fmt::format("{} symbol {} {} pattern watchlist via: ", edit.doing, logged, edit.preposition);
    auto done = co_await rest::call(**state, std::move(request));
    if (!done) co_return std::move(done).take_error();
    log::get(log::kGuiTarget)->info("Successfully {} {} {} pattern watchlist", edit.done, logged, edit.preposition);
    std::string answer;
    json::append_quoted(answer,
                        fmt::format("{} {} {} pattern watchlist", edit.done_capitalised, *symbol, edit.preposition));
    co_return answer;
}

}  // namespace

namespace commands {

Answer fetch_symbol_profile(host::InvokeCall& call) { return dossier_value(call, kProfile); }
Answer fetch_symbol_alerts(host::InvokeCall& call) { return dossier_value(call, kAlerts); }
Answer fetch_symbol_news(host::InvokeCall& call) { return dossier_value(call, kNews); }

Answer add_to_pattern_watchlist(host::InvokeCall& call) { return edit_watchlist<AddSymbolsRequest>(call, kAdd); }
Answer remove_from_pattern_watchlist(host::InvokeCall& call) {
    return edit_watchlist<RemoveSymbolsRequest>(call, kRemove);
}

}  // namespace commands
}  // namespace tallyvane
