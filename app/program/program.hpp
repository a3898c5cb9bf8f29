// The program's start: logging, the application context built on a thread of
// its own, and the window shell with the command dispatcher and the start-up
// step. It needs the window (ui/), so it is built into the programs
// (tallyvane-gui and the tests' host), not into the back end's library.
#pragma once

#include "app/feeds/alert_feed.hpp"
#include "host/invoke.hpp"
#include "ui/shell/app_context.hpp"

namespace tallyvane {

struct RunOptions {
    // Lets a WebDriver session drive the window; only test hosts set it.
    bool automation = false;
    // Tried before the command dispatcher (test hosts only).
    host::InvokeHandler extra_commands;
    // Passed to the alert feed task (test hosts only: an extra trusted
    // certificate authority for their loopback servers).
    AlertFeedOptions alert_feed;
};

// Runs the program on the calling thread (the GUI thread). Returns only when
// the window has closed (status 0) or after a fatal start-up error (101).
int run(const RunOptions& options = {});

// Builds the application context on a thread with an 8 MiB stack and waits
// for it; exits the process with status 101 when that fails.
ui::AppContext build_app_context_on_thread();

}  // namespace tallyvane
