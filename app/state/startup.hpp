// The start-up step: loads the settings, builds the application state,
// registers it, sets the window title and starts the background tasks.
#pragma once

#include "app/feeds/alert_feed.hpp"
#include "host/app_handle.hpp"

namespace tallyvane {

// The start-up step, run by the shell on the GUI thread once the window
// "main" exists.
void setup_closure(host::AppHandle& app, const AlertFeedOptions& alert_feed = {});

}  // namespace tallyvane
