// A command call of the page as the window shell hands it to the back end,
// and the two functions through which the back end meets the shell: the
// command dispatcher and the start-up step.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/app_handle.hpp"
#include "host/responder.hpp"

namespace tallyvane::host {

// One command call of the page, as the shell hands it to the invoke handler.
struct InvokeCall {
    std::string name;
    // The JSON text of the argument object ("{}" when the page passed none);
    // nothing when the call carried raw bytes.
    std::optional<std::string> args_json;
    AppHandle app;
    std::shared_ptr<WindowOps> window;
    std::shared_ptr<WebViewOps> webview;
    Responder responder;
};

// Returns true when it took the call (answered it or moved it into a task);
// false leaves the call untouched and the shell rejects it with
// "Command {} not found".
using InvokeHandler = std::function<bool(InvokeCall&)>;
// Runs once on the GUI thread when the event loop is ready, after the windows
// and their web views exist.
using SetupHook = std::function<void(AppHandle&)>;

}  // namespace tallyvane::host
