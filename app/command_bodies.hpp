// The bodies of the commands, one small function each; the command table in
// commands.cpp names them. Each is given the whole call and answers the JSON
// text of its result or its error text.
#pragma once

#include <string>

#include "core/runtime.hpp"
#include "host/invoke.hpp"
#include "types/result.hpp"

namespace tallyvane::commands {

using Answer = rt::Task<Result<std::string>>;

// The alert list and the connection flags.
Answer get_alerts(host::InvokeCall& call);
Answer get_connection_status(host::InvokeCall& call);
Answer get_pattern_connection_status(host::InvokeCall& call);
Answer get_news_connection_status(host::InvokeCall& call);
Answer clear_alerts(host::InvokeCall& call);

}  // namespace tallyvane::commands
