// Program entry and start-up: logging, the application context built on a
// thread of its own, the window shell with the command dispatcher, and the
// start-up step that builds the application state and starts the background
// tasks.
#pragma once

#include "app/alert_feed.hpp"
#include "ui/shell.hpp"

namespace tallyvane {

struct RunOptions {
    // Lets a WebDriver session drive the window; only test hosts set it.
    bool automation = false;
    // Tried before the command dispatcher (test hosts only).
    ui::InvokeHandler extra_commands;
    // Passed to the alert feed task (test hosts only: an extra trusted
    // certificate authority for their loopback servers).
    AlertFeedOptions alert_feed;
};

// Runs the program on the calling thread (the GUI thread). Returns only when
// the window has closed (status 0) or after a fatal start-up error (101).
int run(const RunOptions& options = {});

// The start-up step, run by the shell on the GUI thread once the window
// "main" exists.
void setup_closure(ui::AppHandle& app, const AlertFeedOptions& alert_feed = {});

// Builds the application context on a thread with an 8 MiB stack and waits
// for it; exits the process with status 101 when that fails.
ui::AppContext build_app_context_on_thread();

}  // namespace tallyvane
