// Commands that act on the window, its web view and the desktop. The window
// and web-view requests are handed to the shell, which carries them out on
// the GUI thread; the chart page opens through the desktop URL launcher on
// the openers' blocking lane.
#pragma once

#include "app/commands/command_body.hpp"

namespace tallyvane::commands {

// null, or the error text (host::kWindowGoneError without a window).
Answer set_always_on_top(host::InvokeCall& call);
Answer close_window(host::InvokeCall& call);
// null, whether an inspector opens or not.
Answer open_devtools(host::InvokeCall& call);
// Opens the symbol's chart page in the browser; null, or the launcher's error.
Answer open_tradingview(host::InvokeCall& call);

}  // namespace tallyvane::commands
