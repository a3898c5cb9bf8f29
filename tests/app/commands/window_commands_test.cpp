// The window, web-view and chart commands through the program's dispatcher:
// window requests reach the shell's window operations, and the chart page
// opens through a fake desktop opener first on PATH that records what it was
// started with.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "app/settings/server_addresses.hpp"
#include "app/commands/url_launcher.hpp"
#include "core/child_env.hpp"
#include "tests/support/app_session.hpp"
#include "tests/support/command_runner.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/wait.hpp"

namespace tallyvane {
namespace {

// Stands in for the shell's window: set_title, set_always_on_top and close each append a text to
// calls, and once gone is set each of them returns the window-gone error and appends nothing.
struct FakeWindow final : host::WindowOps {
    std::mutex mu;
    std::vector<std::string> calls;
    // Set by a test to act as if the event loop had ended; read and written under mu only inside
    // record.
    bool gone = false;

    std::string label() const override { return "main"; }
    Result<void> set_title(std::string title) override { return record("title " + title); }
    Result<void> set_always_on_top(bool on) override { return record(on ? "on top" : "not on top"); }
    Result<void> close() override { return record("close"); }
    // The gone check and the append happen under one lock, so a failed request never leaves a text
    // in calls, which the later size checks rely on.
    Result<void> record(std::string what) {
        std::lock_guard lock(mu);
        if (gone) return make_error(host::kWindowGoneError);
        calls.push_back(std::move(what));
        return {};
    }
};

// Counts inspector openings; once gone is set, open_inspector returns the window-gone error and
// the count stays as it was.
struct FakeWebView final : host::WebViewOps {
    int inspectors = 0;
    bool gone = false;
    Result<void> open_inspector() override {
        if (gone) return make_error(host::kWindowGoneError);
        ++inspectors;
        return {};
    }
};

// Runs the named command through the dispatcher with a detached app handle and the given fakes;
// the tests pass a view only for open_devtools, so it defaults to null.
test::CommandOutcome call(const std::string& name, const std::string& args, std::shared_ptr<FakeWindow> window,
                          std::shared_ptr<FakeWebView> view = nullptr) {
    return test::invoke_command(name, args, host::AppHandle::detached(), std::move(window), std::move(view));
}

// A command that succeeds with nothing to return: ok, with the JSON text null.
const test::CommandOutcome kNull{true, "null"};

TEST(WindowCommands, AlwaysOnTopAndCloseGoToTheCallingWindow) {
    auto window = std::make_shared<FakeWindow>();
    // Asked twice for the same state, the command forwards both, so calls holds "on top" twice; it
    // does not skip a repeat.
    EXPECT_EQ(call("set_always_on_top", R"({"enabled":true})", window), kNull);
    EXPECT_EQ(call("set_always_on_top", R"({"enabled":true})", window), kNull);
    // A key other than enabled is ignored rather than rejected.
    EXPECT_EQ(call("set_always_on_top", R"({"enabled":false,"extra":1})", window), kNull);
    EXPECT_EQ(call("close_window", "{}", window), kNull);
    EXPECT_EQ(window->calls, (std::vector<std::string>{"on top", "on top", "not on top", "close"}));

    // A missing or ill-formed argument leaves the window alone.
    EXPECT_EQ(call("set_always_on_top", "{}", window),
              (test::CommandOutcome{false,
                                    "invalid args `enabled` for command `set_always_on_top`: command "
                                    "set_always_on_top missing required key enabled"}));
    // A string where a boolean belongs is a type error, reported with the argument's name like the
    // missing key above.
    EXPECT_EQ(
        call("set_always_on_top", R"({"enabled":"yes"})", window).text,
        "invalid args `enabled` for command `set_always_on_top`: invalid type: string \"yes\", expected a boolean");
    // Still the four earlier texts: neither rejected request reached the window.
    EXPECT_EQ(window->calls.size(), 4u);

    // The event loop has ended: the shell's text.
    window->gone = true;
    // The dispatcher turns the fake's window-gone error into this shell text for every window
    // command, whichever one failed.
    const test::CommandOutcome gone{false, "runtime error: failed to send message to the webview"};
    EXPECT_EQ(call("set_always_on_top", R"({"enabled":true})", window), gone);
    EXPECT_EQ(call("close_window", "{}", window), gone);
}

// open_devtools answers null and logs both lines even when the view is gone, so the page cannot
// tell a failed opening from a good one.
TEST(WindowCommands, DevtoolsAlwaysAnswerNullWithBothLines) {
    auto view = std::make_shared<FakeWebView>();
    // Two rounds with a live view, then one with the view gone.
    for (bool gone : {false, false, true}) {
        view->gone = gone;
        // A fresh capture each round, so the two lines are counted for that round alone.
        test::LogCapture log;
        EXPECT_EQ(call("open_devtools", "{}", nullptr, view), kNull);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u) << log.joined();
        EXPECT_NE(lines[0].find("INFO tallyvane_gui: open_devtools command called"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("INFO tallyvane_gui: devtools opened"), std::string::npos) << lines[1];
    }
    // Only the two live rounds counted: the gone round logged "devtools opened" without opening
    // anything.
    EXPECT_EQ(view->inspectors, 2);
}

// A directory holding a fake "xdg-open" that writes each argument on a line
// of its own, then the variables it was given, lists its descriptors into
// $FAKE_OPENER_FDS when that is set, and exits with $FAKE_OPENER_STATUS.
class ChartCommand : public ::testing::Test {
protected:
    // empty_ is made so a test can use it as a PATH holding no opener; the script's "${VAR-unset}"
    // prints "unset" only for an unset variable, so an empty value still shows as empty.
    ChartCommand() {
        std::filesystem::create_directories(empty_);
        // Named xdg-open because that is the first opener the launcher tries, as the
        // missing-opener message lists.
        const auto opener = bin_ / "xdg-open";
        test::write_file(opener,
                         "#!/bin/sh\n"
                         "for a in \"$@\"; do printf 'arg:%s\\n' \"$a\" >> \"$FAKE_OPENER_LOG\"; done\n"
                         "printf 'own:%s\\n' \"${TV_OWN_VARIABLE-unset}\" >> \"$FAKE_OPENER_LOG\"\n"
                         "printf 'user:%s\\n' \"${TV_USER_VARIABLE-unset}\" >> \"$FAKE_OPENER_LOG\"\n" +
                             std::string(test::kRecordDescriptorsLine) + "exit ${FAKE_OPENER_STATUS:-0}\n");
        ::chmod(opener.c_str(), 0755);
    }
    // Splits the log into lines, e.g. "arg:X\nown:unset\n" gives {"arg:X", "own:unset"}, then
    // deletes the log so the next run's lines start a new file.
    std::vector<std::string> opened() {
        std::vector<std::string> lines;
        std::string text = test::read_file(log_);
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        std::filesystem::remove(log_);
        return lines;
    }

    // Declared before the paths below, since members are built in declaration order and bin_,
    // empty_ and log_ are built from dir_.
    test::TempDir dir_;
    std::filesystem::path bin_ = dir_.path() / "bin";
    std::filesystem::path empty_ = dir_.path() / "empty";
    std::filesystem::path log_ = dir_.path() / "opened.txt";
    // Set for the whole fixture, so every opener run appends to the same log.
    test::ScopedEnv log_env_{"FAKE_OPENER_LOG", log_.c_str()};
};

TEST_F(ChartCommand, OpensTheChartAddressWithTheSymbolAsOneQueryValue) {
    // PATH holds only bin_, so the fake is the only opener the launcher can find.
    test::ScopedEnv path("PATH", bin_.c_str());
    const std::string chart = "https://" TALLYVANE_CHART_HOST "/chart/?symbol=";
    // Letters, digits and '.', '-', '_', '~' pass as they are; every other byte becomes %XX, a
    // space as %20 rather than '+', and é as its two UTF-8 bytes C3 A9, giving %C3%A9. Shell
    // characters arrive encoded, and an empty symbol gives the bare prefix.
    const std::pair<const char*, std::string> cases[] = {
        {"AAPL", "AAPL"},
        {"BRK.B", "BRK.B"},
        {"lower-case_~", "lower-case_~"},
        {"A B&c=d#e", "A%20B%26c%3Dd%23e"},
        {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
        {"$(touch x);`id`", "%24%28touch%20x%29%3B%60id%60"},
        {"", ""},
    };
    for (const auto& [symbol, encoded] : cases) {
        SCOPED_TRACE(symbol);
        // The address is checked from chart_url directly and again through the command, so both
        // paths build the same text.
        EXPECT_EQ(chart_url(symbol), chart + encoded);
        EXPECT_EQ(call("open_tradingview", R"({"symbol":)" + test::json_string(symbol) + "}", nullptr), kNull);
        // A single arg line: the whole address reached the opener as one argument, with both
        // variables unset.
        EXPECT_EQ(opened(), (std::vector<std::string>{"arg:" + chart + encoded, "own:unset", "user:unset"}));
    }
    EXPECT_EQ(call("open_tradingview", "{}", nullptr).text,
              "invalid args `symbol` for command `open_tradingview`: command open_tradingview missing required key "
              "symbol");
}

TEST_F(ChartCommand, TheBrowserDoesNotInheritWhatTheProgramSetForItself) {
    test::ScopedEnv path("PATH", bin_.c_str());
    test::ScopedEnv own("TV_OWN_VARIABLE", "1");
    // Marks TV_OWN_VARIABLE=1 as set by the program itself, so the launcher leaves it out of the
    // opener's environment while TV_USER_VARIABLE passes through.
    note_own_variable("TV_OWN_VARIABLE", "1");
    test::ScopedEnv user("TV_USER_VARIABLE", "kept");
    EXPECT_EQ(call("open_tradingview", R"({"symbol":"X"})", nullptr), kNull);
    auto lines = opened();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "own:unset");
    EXPECT_EQ(lines[2], "user:kept");
    // Given another value since, the variable is the user's again.
    test::ScopedEnv changed("TV_OWN_VARIABLE", "2");
    EXPECT_EQ(call("open_tradingview", R"({"symbol":"X"})", nullptr), kNull);
    EXPECT_EQ(opened()[1], "own:2");
}

// The window's links open through the same launcher, handed to the blocking
// pool; only web addresses.
TEST_F(ChartCommand, LinksOpenThroughTheSameLauncher) {
    test::ScopedEnv path("PATH", bin_.c_str());
    // Neither the javascript: nor the file: address starts the opener: only the https address
    // appears in the log below.
    open_url_in_background("javascript:alert(1)");
    open_url_in_background("file:///etc/passwd");
    open_url_in_background("https://example.com/story?id=1&b=%20");
    // These calls return before the opener runs, so wait for its "user:" line, the last one it
    // writes to the log.
    ASSERT_TRUE(test::wait_until([&] { return test::read_file(log_).find("user:") != std::string::npos; }));
    EXPECT_EQ(opened(),
              (std::vector<std::string>{"arg:https://example.com/story?id=1&b=%20", "own:unset", "user:unset"}));
}

// The opener is given standard input, output and error only: a descriptor
// that the process holds without close-on-exec (as a library may open one)
// is closed in the child, so neither the opener nor the browser it starts
// can hold on to it.
TEST_F(ChartCommand, TheOpenerInheritsNoDescriptorButTheStandardThree) {
    test::ScopedEnv path("PATH", bin_.c_str());
    const auto fds = dir_.path() / "fds.txt";
    test::ScopedEnv record("FAKE_OPENER_FDS", fds.c_str());
    // A pipe made without close-on-exec gives two descriptors that the opener would inherit unless
    // the launcher closes them.
    int inheritable[2];
    ASSERT_EQ(::pipe(inheritable), 0);  // no close-on-exec
    // open_tradingview waits for the opener's exit status (see the failing case below), so the
    // listing is complete when call returns.
    EXPECT_EQ(call("open_tradingview", R"({"symbol":"X"})", nullptr), kNull);
    ::close(inheritable[0]);
    ::close(inheritable[1]);
    const std::string listing = test::read_file(fds);
    // At least the three standard descriptors are listed, which shows the listing was written.
    EXPECT_GE(std::count(listing.begin(), listing.end(), '\n'), 3) << listing;
    // Nothing beyond the standard three may be inherited; the pipe's ends would appear here.
    EXPECT_EQ(test::inherited_descriptors(listing, bin_ / "xdg-open"), std::vector<std::string>{}) << listing;
    // The opener still ran normally and wrote its three lines.
    EXPECT_EQ(opened().size(), 3u);
}

TEST_F(ChartCommand, AFailingOrMissingOpenerIsTheError) {
    {
        test::ScopedEnv path("PATH", bin_.c_str());
        // The opener exits with status 4, which the command reports in its error text.
        test::ScopedEnv status("FAKE_OPENER_STATUS", "4");
        EXPECT_EQ(call("open_tradingview", R"({"symbol":"X"})", nullptr),
                  (test::CommandOutcome{false, "xdg-open failed to open the address (exit status 4)"}));
        // Three lines means one run: after a failing opener the launcher does not go on to the
        // others.
        EXPECT_EQ(opened().size(), 3u);  // one attempt, no other opener tried
    }
    // PATH names a directory with no programs, so every opener is tried in turn and the error
    // lists all four in order.
    test::ScopedEnv path("PATH", empty_.c_str());
    EXPECT_EQ(call("open_tradingview", R"({"symbol":"X"})", nullptr),
              (test::CommandOutcome{false,
                                    "no program to open the address was found (tried xdg-open, gio open, "
                                    "gnome-open, kde-open)"}));
}

}  // namespace
}  // namespace tallyvane
