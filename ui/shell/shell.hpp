// The desktop web-view shell: one GTK window per window of the application
// context, each with a WebKit web view showing the embedded page under the
// application's own origin, the page's global object __HOST__, the command
// boundary (page -> back end) and page events (back end -> page).
//
// It implements the host boundary (host/): the application handle behind
// host::AppHandle, the responders of the page's calls and the window
// operations.
//
// Threads: the shell lives on the GUI thread (the one that calls run()).
// Responder, AppHandle::emit and the window operations may be used from any
// thread; they hand their work to the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/app_handle.hpp"
#include "host/invoke.hpp"
#include "types/result.hpp"
#include "ui/shell/app_context.hpp"

namespace tallyvane::ui {

struct ShellOptions {
    // Lets a WebDriver session control the window (test hosts only; the
    // product never sets it).
    bool automation = false;
    std::string automation_name = "tallyvane";
    // Opens an http or https address that the page asked for through a link
    // or a new window, in the user's browser; called on the GUI thread, it
    // must not block. The program hands the desktop URL launcher of its
    // chart command here. Without it such requests are only refused.
    std::function<void(const std::string& url)> open_link;
};

class Shell {
public:
    // Fails when the display cannot be opened.
    static Result<std::unique_ptr<Shell>> build(AppContext context, host::SetupHook setup, host::InvokeHandler handler,
                                                ShellOptions options = {});
    ~Shell();
    // Runs the event loop on the calling thread until the last window is
    // closed; returns the exit status.
    int run();
    host::AppHandle handle() const;

    struct Impl;

private:
    explicit Shell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tallyvane::ui
