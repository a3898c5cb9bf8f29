/*
 * Dispatches a page call through a table holding only get_version, which is answered inline with
 * the quoted version text. Any other matched name would move the call into a shared object and run
 * its body on a detached thread.
 */
#include "app/commands.hpp"

#include <memory>
#include <string_view>
#include <thread>

#include "core/version.hpp"

namespace tallyvane {
namespace {

using Body = void (*)(ui::InvokeCall call);

struct Command {
    std::string_view name;
    Body body;
};

// The command table, in the order the names are compared.
constexpr Command kCommands[] = {
    {"get_version", nullptr},
};

}  // namespace

bool dispatch_command(ui::InvokeCall& call, const TaskSpawner& spawn) {
    for (const auto& command : kCommands) {
        if (command.name != call.name) continue;
        if (command.name == "get_version") {
            call.responder.resolve(ui::json_quote(kVersionText));
            return true;
        }
        // A std::function needs a copyable callable, so the moved call is held through a
        // shared_ptr that the lambda can copy.
        auto task_call = std::make_shared<ui::InvokeCall>(std::move(call));
        spawn([body = command.body, task_call] { body(std::move(*task_call)); });
        return true;
    }
    return false;
}

bool invoke_handler(ui::InvokeCall& call) {
    return dispatch_command(call, [](std::function<void()> task) { std::thread(std::move(task)).detach(); });
}

}  // namespace tallyvane
