// The bodies of the commands, one small function each; the command table in
// commands.cpp names them. Each is given the whole call and answers the JSON
// text of its result or its error text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "host/invoke.hpp"
#include "types/result.hpp"

namespace tallyvane {
struct AppState;
struct RuntimeSettings;
}

namespace tallyvane::commands {

using Answer = rt::Task<Result<std::string>>;

// The registered AppState, or the error that it is missing.
Result<std::shared_ptr<AppState>> app_state(host::InvokeCall& call);

// The alert list and the connection flags.
Answer get_alerts(host::InvokeCall& call);
Answer get_connection_status(host::InvokeCall& call);
Answer get_pattern_connection_status(host::InvokeCall& call);
Answer get_news_connection_status(host::InvokeCall& call);
Answer clear_alerts(host::InvokeCall& call);

// The window, its web view and the chart page.
Answer set_always_on_top(host::InvokeCall& call);
Answer close_window(host::InvokeCall& call);
Answer open_devtools(host::InvokeCall& call);
Answer open_tradingview(host::InvokeCall& call);

// The settings record and the feeds' connections.
Answer get_settings(host::InvokeCall& call);
Answer update_settings(host::InvokeCall& call);
Answer reconnect(host::InvokeCall& call);

// The server's recent alert history.
Answer fetch_recent_alerts(host::InvokeCall& call);

// The body of a GET of path with the query "limit=N": N is the call's
// optional `limit` argument or, when it is not given, the setting
// default_limit, copied under the same read lock as the base URL and key (its
// value at the moment of the call). Zero and negative limits are sent as
// given: they are the server's to judge. Argument errors end the call before
// any request. (Views, not strings: a std::string made from a literal in the
// co_await expression would be destroyed twice under GCC 12.)
Answer fetch_with_limit(host::InvokeCall& call, std::string_view path, std::string_view log_prefix,
                        std::int64_t RuntimeSettings::*default_limit);

// News lists and one article.
Answer fetch_article_content(host::InvokeCall& call);
Answer fetch_news_for_symbols(host::InvokeCall& call);
Answer fetch_recent_news(host::InvokeCall& call);

// The symbol dossier and the pattern watchlist.
Answer fetch_symbol_profile(host::InvokeCall& call);
Answer fetch_symbol_alerts(host::InvokeCall& call);
Answer fetch_symbol_news(host::InvokeCall& call);
Answer add_to_pattern_watchlist(host::InvokeCall& call);
Answer remove_from_pattern_watchlist(host::InvokeCall& call);

}  // namespace tallyvane::commands
