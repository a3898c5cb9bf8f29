/*
 * Runs app commands in tests without a window. invoke_command dispatches one named command with a
 * responder that fulfils a promise, then blocks until the command answers. StateHarness builds an
 * AppState and its receivers, registers the state with an app handle, and reads the held settings
 * back by blocking on the run time.
 */
#include "tests/support/command_runner.hpp"

#include <future>

#include "app/commands/commands.hpp"

namespace tallyvane::test {

CommandOutcome invoke_command(const std::string& name, const std::string& args_json, host::AppHandle app,
                              std::shared_ptr<host::WindowOps> window, std::shared_ptr<host::WebViewOps> webview) {
    auto settled = std::make_shared<std::promise<CommandOutcome>>();
    auto answer = settled->get_future();
    host::InvokeCall call{name,
                          args_json,
                          std::move(app),
                          std::move(window),
                          std::move(webview),
                          host::Responder([settled](bool ok, std::string text) {
                              settled->set_value(CommandOutcome{ok, std::move(text)});
                          })};
    // Command tasks go to rt::spawn; a name that dispatch_command does not know gives an error
    // outcome here at once.
    if (!dispatch_command(call, [](rt::Task<void> task) { rt::spawn(std::move(task)); }))
        return CommandOutcome{false, "Command " + name + " not found"};
    // Blocks the test thread until the responder has been called.
    return answer.get();
}

StateHarness::StateHarness(RuntimeSettings settings, std::filesystem::path cache_path) {
    auto [st, rx] = make_app_state(std::move(settings), {}, std::move(cache_path));
    state = std::make_shared<AppState>(std::move(st));
    receivers = std::move(rx);
    app.manage(state);
}

RuntimeSettings StateHarness::held() const {
    // Takes the settings read lock inside a task and returns a copy of the held value.
    return rt::block_on([](std::shared_ptr<AppState> s) -> rt::Task<RuntimeSettings> {
        auto guard = co_await s->settings->read();
        co_return *guard;
    }(state));
}

}  // namespace tallyvane::test
