// What every command body is: given the whole call of the page, it answers
// the JSON text of its result or its error text. The bodies are declared by
// area beside their sources (state_commands, window_commands,
// settings_commands, rest_commands, news_commands, symbol_commands); the
// command table in commands.cpp names them.
#pragma once

#include <memory>
#include <string>

#include "core/runtime.hpp"
#include "host/invoke.hpp"
#include "types/result.hpp"

namespace tallyvane {
struct AppState;
}

namespace tallyvane::commands {

using Answer = rt::Task<Result<std::string>>;

// The registered AppState, or the error "state not managed for command
// `<name>`" when it is missing.
Result<std::shared_ptr<AppState>> app_state(host::InvokeCall& call);

}  // namespace tallyvane::commands
