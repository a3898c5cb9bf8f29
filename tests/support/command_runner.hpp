// Calling commands the way the page does, through the program's dispatcher
// on the real run time, and waiting for the answer.
//
//   test::StateHarness h(settings, dir.path() / "alert_cache.json");
//   auto [ok, text] = h.call("fetch_recent_alerts", R"({"limit":5})");
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "app/state/app_state.hpp"
#include "host/invoke.hpp"

namespace tallyvane::test {

struct CommandOutcome {
    bool ok = false;
    std::string text;  // the JSON answer, or the error text
    bool operator==(const CommandOutcome&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const CommandOutcome& o) {
        return os << (o.ok ? "ok: " : "error: ") << o.text;
    }
};

// Dispatches one call through the program's command table and blocks until
// its task has settled it.
CommandOutcome invoke_command(const std::string& name, const std::string& args_json, host::AppHandle app,
                              std::shared_ptr<host::WindowOps> window = nullptr,
                              std::shared_ptr<host::WebViewOps> webview = nullptr);

// An AppState built from the settings and registered on a detached
// application handle; the receivers stand for the three feed tasks.
struct StateHarness {
    StateHarness(RuntimeSettings settings, std::filesystem::path cache_path);

    CommandOutcome call(const std::string& name, const std::string& args_json = "{}") const {
        return invoke_command(name, args_json, app);
    }
    // A copy of the held record.
    RuntimeSettings held() const;

    host::AppHandle app = host::AppHandle::detached();
    std::shared_ptr<AppState> state;
    AppStateReceivers receivers;
};

}  // namespace tallyvane::test
