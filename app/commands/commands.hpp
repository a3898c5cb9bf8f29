// The command dispatcher: the one place where a call of the page enters the
// back end. It runs on the GUI thread and only compares names: get_version is
// answered on the spot, every other command is moved into a task of its own on
// the shared async run time, which reads the arguments, runs the body and
// settles the page's call with the body's JSON answer or error text.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "host/invoke.hpp"
#include "types/result.hpp"

namespace tallyvane {

// A command body: given the whole call, it answers the JSON text of its
// result or its error text.
using CommandBody = rt::Task<Result<std::string>> (*)(host::InvokeCall& call);

struct Command {
    std::string_view name;
    CommandBody body;                   // run as a task of its own
    std::string (*answer)() = nullptr;  // instead: answered at once on the GUI thread
};

// The command table, in the order the names are compared.
std::span<const Command> command_table();

// Starts one task; the program uses rt::spawn.
using TaskSpawner = std::function<void(rt::Task<void>)>;

// Looks the call's name up in the table (exact, case-sensitive). True: the call
// was answered or moved into a new task; false: the name is not a command and
// the call is left untouched.
bool dispatch_command(host::InvokeCall& call, const TaskSpawner& spawn,
                      std::span<const Command> table = command_table());

// dispatch_command on the shared async run time; registered with the shell.
bool invoke_handler(host::InvokeCall& call);

}  // namespace tallyvane
