// The bodies of the commands, one small function each; the command table in
// commands.cpp names them. Each is given the whole call and answers the JSON
// text of its result or its error text.
#pragma once

#include <memory>
#include <string>

#include "core/runtime.hpp"
#include "types/result.hpp"
#include "ui/shell.hpp"

namespace tallyvane {
struct AppState;
}

namespace tallyvane::commands {

using Answer = rt::Task<Result<std::string>>;

// The registered AppState, or the error that it is missing.
Result<std::shared_ptr<AppState>> app_state(ui::InvokeCall& call);

// The alert list and the connection flags.
Answer get_alerts(ui::InvokeCall& call);
Answer get_connection_status(ui::InvokeCall& call);
Answer get_pattern_connection_status(ui::InvokeCall& call);
Answer get_news_connection_status(ui::InvokeCall& call);
Answer clear_alerts(ui::InvokeCall& call);

// The window, its web view and the chart page.
Answer set_always_on_top(ui::InvokeCall& call);
Answer close_window(ui::InvokeCall& call);
Answer open_devtools(ui::InvokeCall& call);
Answer open_tradingview(ui::InvokeCall& call);

// The settings record and the feeds' connections.
Answer get_settings(ui::InvokeCall& call);
Answer update_settings(ui::InvokeCall& call);
Answer reconnect(ui::InvokeCall& call);

// The server's recent alert history.
Answer fetch_recent_alerts(ui::InvokeCall& call);

}  // namespace tallyvane::commands
