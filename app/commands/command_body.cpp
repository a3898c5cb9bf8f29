/*
 * Looks up the AppState registered with the host app, naming the command in the error when none is
 * registered.
 */
#include "app/commands/command_body.hpp"

#include <fmt/format.h>

#include "app/state/app_state.hpp"

namespace tallyvane::commands {

Result<std::shared_ptr<AppState>> app_state(host::InvokeCall& call) {
    if (auto s = call.app.state<AppState>()) return s;
    return make_error(fmt::format("state not managed for command `{}`", call.name));
}

}  // namespace tallyvane::commands
