/*
 * Window commands check their arguments and the window, hand the request to the window or web
 * view, and turn its Result<void> into the answer null or its error text. The chart command waits
 * for the opener on the openers' lane.
 */
#include "app/commands/window_commands.hpp"

#include <fmt/format.h>

#include "app/commands/command_args.hpp"
#include "app/settings/server_addresses.hpp"
#include "app/commands/url_launcher.hpp"
#include "core/rt/blocking.hpp"
#include "core/log.hpp"

namespace tallyvane::commands {
namespace {

// Turns a success into the JSON text null and passes an error through unchanged.
Result<std::string> null_or(Result<void> done) {
    if (!done) return std::move(done).take_error();
    return std::string("null");
}

}  // namespace

Answer set_always_on_top(host::InvokeCall& call) {
    CommandArgs args(call.name, call.args_json);
    auto enabled = args.required<bool>("enabled");
    if (!enabled) co_return std::move(enabled).take_error();
    // The arguments are checked first, so a bad enabled value is reported even when the window is
    // gone.
    if (!call.window) co_return make_error(host::kWindowGoneError);
    co_return null_or(call.window->set_always_on_top(*enabled));
}

Answer close_window(host::InvokeCall& call) {
    if (!call.window) co_return make_error(host::kWindowGoneError);
    co_return null_or(call.window->close());
}

Answer open_devtools(host::InvokeCall& call) {
    auto logger = log::get(log::kGuiTarget);
    logger->info("open_devtools command called");
    // Whether an inspector opens is not reported.
    if (call.webview) (void)call.webview->open_inspector();
    logger->info("devtools opened");
    co_return std::string("null");
}

Answer open_tradingview(host::InvokeCall& call) {
    CommandArgs args(call.name, call.args_json);
    auto symbol = args.required<std::string>("symbol");
    if (!symbol) co_return std::move(symbol).take_error();
    // chart_url runs here and the job owns its copy of the address; the command's answer waits
    // until the opener has exited.
    auto open = [url = chart_url(*symbol)] { return open_url(url); };
    Result<void> opened = co_await rt::run_blocking(opener_lane(), std::move(open));
    co_return null_or(std::move(opened));
}

}  // namespace tallyvane::commands
