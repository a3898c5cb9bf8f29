// The desktop URL launcher: opens a web address in the user's browser through
// the desktop's opener programs, tried in turn (xdg-open, gio open,
// gnome-open, kde-open). Each is started directly with the address as its
// one argument (never through a shell), with the environment of
// core/child_env.hpp, and waited for. The first one that can be started
// decides: success when it exits with status 0, else its failure.
#pragma once

#include <string>

#include "core/rt/blocking.hpp"
#include "types/result.hpp"

namespace tallyvane {

// Blocks until the opener has exited: run it on opener_lane(). Only http and
// https addresses are opened.
Result<void> open_url(const std::string& url);

// The blocking lane of the openers. An opener can stay as long as the browser
// it started, so its wait takes no thread of the shared lane that the
// settings and the secret store use.
rt::BlockingLane& opener_lane();

// Starts open_url on opener_lane() and returns at once, for callers that
// must not wait (the window's links); a failure is logged at WARN as "Failed
// to open link: " and the error (the address is not logged).
void open_url_in_background(std::string url);

}  // namespace tallyvane
