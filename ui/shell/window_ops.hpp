// The operations on one window and its view that the back end may call from
// any thread (host::WindowOps, host::WebViewOps). Each hands its work to the
// GUI thread; once the shell has stopped running they fail with
// host::kWindowGoneError, and work that finds its window gone does nothing.
#pragma once

#include <memory>
#include <string>

#include "host/app_handle.hpp"

namespace tallyvane::ui {

class ShellCore;

std::shared_ptr<host::WindowOps> make_window_ops(std::weak_ptr<ShellCore> core, std::string label);
std::shared_ptr<host::WebViewOps> make_web_view_ops(std::weak_ptr<ShellCore> core, std::string label);

}  // namespace tallyvane::ui
