/*
 * Maps command names to bodies and routes each page call. Dispatch compares names in table order.
 * An entry with an answer function is resolved on the calling GUI thread; any other is moved into
 * a run_command task spawned on the shared run time. That task awaits the body and settles the
 * page's call once, with the answer or the error text.
 */
#include "app/commands/commands.hpp"

#include <exception>
#include <memory>

#include "app/commands/news_commands.hpp"
#include "app/commands/rest_commands.hpp"
#include "app/commands/settings_commands.hpp"
#include "app/commands/state_commands.hpp"
#include "app/commands/symbol_commands.hpp"
#include "app/commands/window_commands.hpp"
#include "core/version.hpp"
#include "types/json.hpp"

namespace tallyvane {
namespace {

rt::Task<void> run_command(CommandBody body, host::InvokeCall call) {
    Result<std::string> result = make_error("the command failed");
    try {
        // The call is owned by this coroutine's frame, so the reference given to the body stays
        // valid across the body's suspensions.
        result = co_await body(call);
    } catch (const std::exception& e) {
        // A std::exception thrown by the body becomes a rejection carrying its what() text instead
        // of leaving the page's call unsettled.
        result = make_error(e.what());
    }
    if (result) call.responder.resolve(std::move(result).value());
    else call.responder.reject(result.error());
}

std::string get_version() {
    std::string answer;
    // Quoted as a JSON string literal, since every answer is JSON text.
    json::append_quoted(answer, kVersionText);
    return answer;
}

constexpr Command kCommands[] = {
    {"get_alerts", commands::get_alerts},
    {"get_connection_status", commands::get_connection_status},
    {"get_pattern_connection_status", commands::get_pattern_connection_status},
    {"get_news_connection_status", commands::get_news_connection_status},
    {"clear_alerts", commands::clear_alerts},
    {"set_always_on_top", commands::set_always_on_top},
    {"close_window", commands::close_window},
    {"open_devtools", commands::open_devtools},
    {"get_settings", commands::get_settings},
    {"update_settings", commands::update_settings},
    {"reconnect", commands::reconnect},
    {"open_tradingview", commands::open_tradingview},
    {"fetch_article_content", commands::fetch_article_content},
    {"fetch_news_for_symbols", commands::fetch_news_for_symbols},
    {"fetch_recent_news", commands::fetch_recent_news},
    {"fetch_recent_alerts", commands::fetch_recent_alerts},
    {"fetch_symbol_profile", commands::fetch_symbol_profile},
    {"fetch_symbol_alerts", commands::fetch_symbol_alerts},
    {"fetch_symbol_news", commands::fetch_symbol_news},
    {"add_to_pattern_watchlist", commands::add_to_pattern_watchlist},
    {"remove_from_pattern_watchlist", commands::remove_from_pattern_watchlist},
    {"get_version", nullptr, get_version},
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

bool dispatch_command(host::InvokeCall& call, const TaskSpawner& spawn, std::span<const Command> table) {
    for (const auto& command : table) {
        if (command.name != call.name) continue;
        if (command.answer) {
            call.responder.resolve(command.answer());
        } else {
            // The call is moved only once a name has matched; an unmatched call stays usable by
            // the caller.
            spawn(run_command(command.body, std::move(call)));
        }
        return true;
    }
    return false;
}

bool invoke_handler(host::InvokeCall& call) {
    return dispatch_command(call, [](rt::Task<void> task) { rt::spawn(std::move(task)); });
}

}  // namespace tallyvane
