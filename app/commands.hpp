// The command dispatcher: the one place where a call of the page enters the
// back end. Runs on the GUI thread; every command but get_version runs as a
// task of its own.
#pragma once

#include <functional>

#include "ui/shell.hpp"

namespace tallyvane {

// Starts one task; the program uses the shared async run time.
using TaskSpawner = std::function<void(std::function<void()>)>;

// Looks the call's name up in the command table. True: the call was answered
// (get_version) or moved into a new task; false: the name is not a command and
// the call is left untouched.
bool dispatch_command(ui::InvokeCall& call, const TaskSpawner& spawn);

// dispatch_command on the shared async run time; registered with the shell.
bool invoke_handler(ui::InvokeCall& call);

}  // namespace tallyvane
