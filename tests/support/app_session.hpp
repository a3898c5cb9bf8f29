// Running the real program in the tests (under scripts/with-session.sh, which
// provides Xvfb, D-Bus and the keyring).
//
//   Program: starts an executable (tallyvane-gui) with extra environment and
//   its standard output and error in files; killed with the object.
//
//   AppSession: starts WebKitWebDriver on a loopback port and opens a WebDriver
//   session that launches tallyvane-test-host (the program with automation
//   allowed) with the given XDG_CONFIG_HOME; then runs scripts in the page,
//   calls commands and takes screenshots. The host's log is the driver's
//   standard output (log_text()).
//
//     test::TempDir config;
//     test::AppSession app({.config_home = config.path()});
//     std::string v = app.invoke("get_version");      // {"ok":"0.9.139 (35d06695)"}
//     std::string n = app.execute("return 1 + 1");      // "2"
//     app.execute_async("arguments[0](document.title)");
//     app.click("#settings-btn");
//     app.screenshot("shell");                          // <build>/tests/artifacts/shell.png
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_env.hpp"
#include "tests/support/wait.hpp"

namespace tallyvane::test {

std::filesystem::path binary_dir();
std::filesystem::path test_host_path();
std::filesystem::path gui_path();
// The program's own folder in a configuration folder (XDG_CONFIG_HOME),
// created when missing.
std::filesystem::path app_config_dir(const std::filesystem::path& config_home);
// Writes text as the program's settings.json in config_home.
void write_settings(const std::filesystem::path& config_home, const std::string& text);
// Writes the program's alert_cache.json in config_home: one row per symbol,
// newest first, each a "HOD Break" of 2026-12-15 09:30:00 UTC with this
// tier_display and one reason.
void write_alert_cache(const std::filesystem::path& config_home, const std::vector<std::string>& symbols,
                       const std::string& tier_display);
// tests/artifacts of the build folder, created on first use.
std::filesystem::path artifacts_dir();

// Runs a shell command and returns its standard output.
std::string run_command(const std::string& command);

class Program {
public:
    // env entries override (or, with an empty optional, remove) variables of
    // the test's own environment.
    Program(const std::filesystem::path& exe, std::vector<std::string> args,
            const std::map<std::string, std::optional<std::string>>& env, const std::filesystem::path& out_dir);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    std::string stdout_text() const;
    std::string stderr_text() const;
    // Waits for the process to end; its exit status, or nothing on timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    void kill();

private:
    pid_t pid_ = -1;
    std::filesystem::path out_, err_;
    std::optional<int> status_;
};

// The web process of a program: its child that WebKit names
// "WebKitWebProcess" (cut to the kernel's 15 characters), or 0.
pid_t web_process_of(pid_t program);
// Resident memory of a process in MB, or -1 when it is gone.
double rss_mb(pid_t pid);

// Geometry and hints of a top-level X window found by its exact title.
struct XWindow {
    bool found = false;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
};
// Only windows of process pid count (0: any), so tests running side by side
// on one X server do not see each other's windows.
XWindow find_x_window(const std::string& title, pid_t pid);

struct AppSessionOptions {
    std::filesystem::path config_home;                      // XDG_CONFIG_HOME of the program
    std::map<std::string, std::optional<std::string>> env;  // further variables
    std::filesystem::path host = test_host_path();
};

// For a program whose REST calls go to our loopback server at api_url:
// writes a settings.json naming it into config_home and returns the
// session's options, with every proxy variable of the test's environment
// unset so that the calls go direct.
AppSessionOptions rest_session_options(const std::filesystem::path& config_home, const std::string& api_url);

class AppSession {
public:
    // Waits until the page has loaded and __HOST__ is defined; throws
    // std::runtime_error when the session cannot be made.
    explicit AppSession(AppSessionOptions options);
    // Ends the session (the window closes) and stops the driver.
    ~AppSession();
    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;

    // WebDriver "execute/sync": the script is a function body; args_json a
    // JSON array passed as arguments. Returns the JSON text of its value.
    std::string execute(const std::string& script, const std::string& args_json = "[]");
    // WebDriver "execute/async": the script calls arguments[arguments.length - 1]
    // with its result.
    std::string execute_async(const std::string& script, const std::string& args_json = "[]");
    // Calls __HOST__.core.invoke(name, args) in the page; returns
    // {"ok":<answer>} or {"error":<text>} as compact JSON text, the answer as
    // the page received it (JSON.stringify).
    std::string invoke(const std::string& name, const std::string& args_json = "{}");
    // The WebDriver id of the first element that a CSS selector finds;
    // throws when there is none.
    std::string element(const std::string& selector);
    // A WebDriver click on the element, as a user's: it must be in view and
    // not covered (the error then names what covers it).
    void click(const std::string& selector);
    // Empties a text field, then types text into it (WebDriver key codes
    // such as "\uE007" for Enter included); an empty text only empties it.
    void type(const std::string& selector, const std::string& text);
    // Types text into the element as it is, without emptying it first.
    void send_keys(const std::string& selector, const std::string& text);
    // Moves the pointer to the element's centre and presses a mouse button
    // there (0 the left, 2 the right one), keeping it pressed: a right press
    // opens the page's context menu. The driver reports the release of any
    // button as the left one's, with a click, so a right click is this press
    // alone; the next click() or the end of the actions lets it go.
    void press_pointer(const std::string& selector, int button);
    // Waits until the page's start-up has wired its controls (the time
    // caption then shows its sort mark); true once it has.
    bool wait_until_page_wired(std::chrono::milliseconds timeout);
    // Clicks away the start-up tip, which lies in front of the panes for its
    // first 8 s; true once it is gone.
    bool dismiss_startup_tip();
    // Resizes the window (the page has no frame around it under Xvfb) and
    // waits until the page's viewport has that size; true once it has.
    bool set_window_size(int width, int height);
    // Saves a PNG of the page to artifacts_dir()/<name>.png; returns the path.
    std::filesystem::path screenshot(const std::string& name);
    // The host's standard output so far (its log lines).
    std::string log_text() const;
    const std::string& session_id() const { return session_; }
    // The test host's process id (a child of the driver), or 0.
    pid_t host_pid() const;
    // Raw WebDriver request: method, path below /session/<id> (or "" for the
    // session itself), JSON body; returns the JSON text of "value".
    std::string request(const std::string& method, const std::string& path, const std::string& body = "");

private:
    std::string base_;
    std::string session_;
    std::unique_ptr<Program> driver_;
    std::filesystem::path dir_;
};

// One program session for all tests of a suite, with a configuration folder
// (XDG_CONFIG_HOME) of its own: start() in SetUpTestSuite, stop() in
// TearDownTestSuite. prepare, when given, writes into the folder before the
// program starts (a settings file, say). start_with() starts the program
// with the options that make_options gives for the folder instead
// (rest_session_options, say), which may write into it as well.
//
//     static void SetUpTestSuite() { session_.start(); }
//     static void TearDownTestSuite() { session_.stop(); }
//     static inline test::SuiteSession session_;
class SuiteSession {
public:
    using Prepare = std::function<void(const std::filesystem::path& config_home)>;
    using MakeOptions = std::function<AppSessionOptions(const std::filesystem::path& config_home)>;
    void start(const Prepare& prepare = {});
    void start_with(const MakeOptions& make_options);
    // Ends the session, then removes the folder.
    void stop();
    AppSession& app() { return *app_; }
    const std::filesystem::path& config_home() const { return config_->path(); }

private:
    std::unique_ptr<TempDir> config_;
    std::unique_ptr<AppSession> app_;
};

// JSON string literal of a text, for building script arguments.
std::string json_string(const std::string& text);

}  // namespace tallyvane::test
