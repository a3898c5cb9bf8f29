// The log records of the libraries the window runs on, in our log.
#pragma once

namespace tallyvane::ui {

// Sends the log records of GLib, GTK and WebKit in this process to our log
// (target: their log domain; DEBUG dropped).
void forward_library_logs();

}  // namespace tallyvane::ui
