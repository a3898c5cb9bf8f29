// The real program under Xvfb: the window, its log, the page under its
// policy, the command and event bridge, and the navigation lock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <regex>

#include "tests/support/app_session.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane {
namespace {

// The title looked for by find_x_window in every window check below, always together with the
// process id of the program under test.
constexpr const char* kTitle = "quillmere Redeziv v0.9.139 (35d06695)";
using namespace std::chrono_literals;

// Returns the text up to its first newline; with no newline, find gives npos and substr returns
// the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The product itself, started the way the desktop starts it.
TEST(ShellEndToEnd, WindowAndFirstLogLineForEachColourSetting) {
    // A NO_COLOR value and whether the first log line must be coloured. nullopt is the variable
    // left out of the environment, which the trace labels "<unset>".
    struct Case {
        std::optional<std::string> no_color;
        bool colour;
    };
    // Colour is expected with NO_COLOR unset, empty, or set to the single byte "\xFF". Every other
    // value here, "1", "yes please" and the two-byte value, turns it off.
    const Case cases[] = {{std::nullopt, true},  {"", true},          {"1", false},
                          {"yes please", false}, {"\xC3\xA9", false}, {"\xFF", true}};
    // The window's geometry does not depend on NO_COLOR, so it is checked on the first case only.
    // The other five starts do not wait for a window.
    bool window_checked = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.no_color.value_or("<unset>"));
        test::TempDir config;
        // Each case gets a fresh TempDir as XDG_CONFIG_HOME, so no start sees settings or cache
        // files left by another.
        test::Program gui(test::gui_path(), {}, {{"XDG_CONFIG_HOME", config.path().string()}, {"NO_COLOR", c.no_color}},
                          config.path());
        // Reads only after a whole line has arrived; a first line caught half written would fail
        // both patterns.
        ASSERT_TRUE(test::wait_until([&] { return gui.stdout_text().find('\n') != std::string::npos; }));
        const std::string line = first_line(gui.stdout_text());
        // Plain form: a timestamp with six fractional digits and Z, two spaces, then INFO. In the
        // coloured form the space before INFO sits inside the ESC[32m ... ESC[m pair.
        const std::regex plain(
            "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{6}Z  INFO tallyvane_gui: "
            "Starting Tallyvane GUI v2 - WebSocket mode");
        const std::regex coloured(
            "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{6}Z \x1b\\[32m INFO\x1b\\[m tallyvane_gui: "
            "Starting Tallyvane GUI v2 - WebSocket mode");
        EXPECT_TRUE(std::regex_match(line, c.colour ? coloured : plain)) << line;
        // Besides the first line, the whole output must hold no escape byte when colour is off,
        // and at least one when it is on.
        EXPECT_EQ(gui.stdout_text().find('\x1b') != std::string::npos, c.colour);

        if (!window_checked) {
            window_checked = true;
            test::XWindow w;
            // The assignment inside the lambda keeps the last lookup in w, so the sizes can be
            // read once the wait succeeds.
            ASSERT_TRUE(test::wait_until([&] { return (w = test::find_x_window(kTitle, gui.pid())).found; }))
                << "no window titled " << kTitle;
            // Expected size is 1200 by 800, with a minimum of 900 by 400; PageTest checks the same
            // four numbers.
            EXPECT_EQ(w.width, 1200);
            EXPECT_EQ(w.height, 800);
            EXPECT_EQ(w.min_width, 900);
            EXPECT_EQ(w.min_height, 400);
        }
    }
}

TEST(ShellEndToEnd, NoDisplayEndsWithStatus101) {
    test::TempDir config;
    test::Program gui(
        test::gui_path(), {},
        {{"XDG_CONFIG_HOME", config.path().string()}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
        config.path());
    // With neither display variable set, the program must end by itself with status 101 within 20
    // s. The result is compared with optional<int>(101), so a run still going at the timeout
    // fails.
    EXPECT_EQ(gui.wait_exit(std::chrono::milliseconds(20000)), std::optional<int>(101));
    EXPECT_NE(gui.stderr_text().find("error while running tallyvane application: cannot open the display"),
              std::string::npos)
        << gui.stderr_text();
    // The start line is written before the display is opened, so it stays the first line even on
    // this failing path.
    EXPECT_EQ(first_line(gui.stdout_text()).find("Starting Tallyvane GUI v2 - WebSocket mode") != std::string::npos,
              true);
}

// The start-up step's settings lines, read once the window has its full title.
TEST(ShellEndToEnd, StartUpReportsWhereTheSettingsCameFrom) {
    // The line written whenever nothing was loaded; the cases expect it for a missing file and for
    // a file that does not parse.
    const std::string none = "No saved settings found, using built-in defaults. Configure WebSocket URL in Settings.";
    struct Case {
        std::optional<std::string> file;
        bool loaded;
    };
    // Only the third case, valid JSON, expects the Loaded line. Broken JSON is treated like no
    // file at all.
    const Case cases[] = {
        {std::nullopt, false},
        {"{ not json", false},
        {R"({"min_tier":"B","max_alerts":10,"audio_alerts":false})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.value_or("<no file>"));
        test::TempDir config;
        // The path the Loaded line must quote, inside Some("..."):
        // <config>/tallyvane-gui/settings.json.
        const auto path = config.path() / "tallyvane-gui" / "settings.json";
        if (c.file) test::write_settings(config.path(), *c.file);
        test::Program gui(test::gui_path(), {}, {{"XDG_CONFIG_HOME", config.path().string()}, {"NO_COLOR", "1"}},
                          config.path());
        // The window carries its full title only after the start-up step, so both settings lines
        // are in the log by the time it is read.
        ASSERT_TRUE(test::wait_until([&] { return test::find_x_window(kTitle, gui.pid()).found; }));
        const std::string log = gui.stdout_text();
        // Comparing with a bool checks both sides. The line must appear when expected and must be
        // absent otherwise.
        EXPECT_EQ(log.find(none) != std::string::npos, !c.loaded) << log;
        EXPECT_EQ(log.find("Loaded saved settings from Some(\"" + path.string() + "\")\n") != std::string::npos,
                  c.loaded)
            << log;
    }
}

// Odd files in the configuration folder do not hold up the start: a FIFO
// for the settings and a link to /dev/zero for the cache are refused with a
// warning each, the feeds start, and temporary files that a killed earlier
// run left behind are removed.
TEST(ShellEndToEnd, OddFilesDoNotHoldUpTheStart) {
    test::TempDir config;
    const auto dir = test::app_config_dir(config.path());
    const auto settings = dir / "settings.json";
    const auto cache = dir / "alert_cache.json";
    // Under POSIX, opening a FIFO for reading blocks until a writer opens it. A start that opened
    // this file as it is would hang here.
    ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    // Reading /dev/zero never reaches an end, so a cache read that followed the link would not
    // finish.
    std::filesystem::create_symlink("/dev/zero", cache);
    // Both leftovers follow the ".<name>.tmp-<suffix>" form; the listing at the end expects them
    // gone.
    test::write_file(dir / ".alert_cache.json.tmp-Ab12Cd", std::string(67000, '['));
    test::write_file(dir / ".settings.json.tmp-Ef34Gh", "{");
    test::Program gui(test::gui_path(), {}, {{"XDG_CONFIG_HOME", config.path().string()}, {"NO_COLOR", "1"}},
                      config.path());
    // The window wait here gets 20 s. On failure the log is printed to show where the start
    // stopped.
    ASSERT_TRUE(test::wait_until([&] { return test::find_x_window(kTitle, gui.pid()).found; }, 20s))
        << gui.stdout_text();
    // The news consumer's start line shows the feeds were reached despite the two refused files.
    ASSERT_TRUE(test::wait_until(
        [&] { return gui.stdout_text().find("Starting news WebSocket consumer: ") != std::string::npos; }));
    const std::string log = gui.stdout_text();
    EXPECT_NE(log.find("WARN tallyvane_gui: Failed to read settings \"" + settings.string() + "\": not a regular file"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("WARN tallyvane_gui: Failed to read alert cache \"" + cache.string() + "\": not a regular file"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("No saved settings found, using built-in defaults."), std::string::npos);
    // Sorted, the listing must hold exactly the two odd entries, still in place. Only the
    // temporary files were removed.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alert_cache.json", "settings.json"}));
}

// A hostile feed server floods the alert and pattern feeds with junk frames:
// each feed's warning is written for the first frames exactly as before and
// then a few times a second, and count lines account for every other frame,
// so the log stays small however many frames come.
TEST(ShellEndToEnd, AFloodOfJunkFramesKeepsTheLogBounded) {
    // Frames per feed; with two feeds the program receives 40,000 junk frames.
    constexpr std::size_t kFrames = 20000;
    test::WsTestServer server;
    for (const char* path : {test::kAlertsPath, test::kPatternsPath}) {
        test::ConnectionScript flood;
        // One literal "junk 0" frame, whose warning line is checked below, then 19,999 more from
        // repeat, kFrames in all.
        flood.steps = {test::ServerStep::text("junk 0"), test::ServerStep::repeat("junk {", kFrames - 1)};
        server.set_scripts(path, {flood});
    }
    test::TempDir config;
    // api_url points at the test server, so the alert and pattern feeds connect to the flooding
    // scripts set above.
    test::write_settings(config.path(), R"({"min_tier":"C","max_alerts":1000,"audio_alerts":true,"api_url":")" +
                                            server.http_base() + R"("})");
    // Taken before launch, so the time allowance below covers the whole run.
    const auto started = std::chrono::steady_clock::now();
    test::Program gui(test::gui_path(), {}, {{"XDG_CONFIG_HOME", config.path().string()}, {"NO_COLOR", "1"}},
                      config.path());

    // path names the feed, head is the log prefix up to the message, and like is the warning's
    // template with {} placeholders.
    struct Feed {
        std::string path, head, like;
    } feeds[] = {
        {test::kAlertsPath, "WARN tallyvane_core::ws_consumer: ", "Failed to parse WebSocket message: {} - {}"},
        {test::kPatternsPath, "WARN tallyvane_gui: ", "Failed to parse pattern message: {} - {}"},
    };
    // Written warnings and counted ones of a feed in the log so far.
    auto tally = [&](const Feed& f, const std::string& log) {
        // The fixed part of the warning is like up to its first '{', e.g. "Failed to parse pattern
        // message: ". The tally returns written lines and held() frames as a pair.
        const auto t = test::flood_tally(log, f.head, f.like.substr(0, f.like.find('{')), f.like);
        return std::pair<std::size_t, std::uint64_t>{t.written, t.held()};
    };
    for (const auto& f : feeds) {
        SCOPED_TRACE(f.path);
        ASSERT_TRUE(test::wait_until(
            [&] {
                const auto t = tally(f, gui.stdout_text());
                // The feed is done once every frame is either written or counted; each feed gets
                // up to 60 s.
                return t.first + t.second >= kFrames;
            },
            60s))
            << gui.stdout_text().substr(0, 4000);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string log = gui.stdout_text();
    for (const auto& f : feeds) {
        SCOPED_TRACE(f.path);
        const auto [written, counted] = tally(f, log);
        // Equality rather than at least: a frame counted twice or dropped fails here.
        EXPECT_EQ(written + counted, kFrames) << "every frame written or counted, once";
        // Allows ten opening lines plus five a second. A 4 s run, for example, allows at most 10 +
        // 5 × 5 = 35 written warnings per feed.
        EXPECT_LE(written, 10 + 5 * (seconds + 1)) << "for " << seconds << " s";
        EXPECT_NE(
            log.find(f.head + f.like.substr(0, f.like.find('{')) + "expected value at line 1 column 1 - junk 0\n"),
            std::string::npos)
            << "the first line as it always was";
    }
    // Both feeds together must leave under 100,000 bytes of log.
    EXPECT_LT(log.size(), 100000u) << "the log of " << 2 * kFrames << " junk frames";
}

// One session serves every test in this suite. Page state such as globals set by a script stays
// from test to test.
class PageTest : public ::testing::Test {
protected:
    // The session is started once before the first test and stopped after the last.
    static void SetUpTestSuite() { session_.start(); }
    static void TearDownTestSuite() { session_.stop(); }
    static test::AppSession& app() { return session_.app(); }
    static inline test::SuiteSession session_;
};

TEST_F(PageTest, WindowTitleSizeAndScreenshot) {
    test::XWindow w;
    ASSERT_TRUE(test::wait_until([&] { return (w = test::find_x_window(kTitle, app().host_pid())).found; }));
    EXPECT_EQ(w.width, 1200);
    EXPECT_EQ(w.height, 800);
    EXPECT_EQ(w.min_width, 900);
    EXPECT_EQ(w.min_height, 400);
    // execute returns its result as JSON text, so strings come back quoted. The page title lacks
    // the version that the window title carries.
    EXPECT_EQ(app().execute("return document.title"), "\"quillmere Redeziv\"");
    EXPECT_EQ(app().execute("return location.href"), "\"app://localhost/\"");
    auto png = app().screenshot("shell_page");
    // More than 1,000 bytes is taken as a screenshot that holds more than an empty image.
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
    EXPECT_NE(app().log_text().find("Starting Tallyvane GUI v2 - WebSocket mode"), std::string::npos);
}

TEST_F(PageTest, PolicyRunsOwnScriptsOnly) {
    // The inline script ran (its hash is in the policy): the version badge is set.
    ASSERT_TRUE(test::wait_until(
        [&] { return app().execute("return document.getElementById('version-badge').textContent") != "\"\""; }));
    EXPECT_EQ(app().execute("return document.getElementById('version-badge').textContent"), "\"v0.9.139 (35d06695)\"");
    EXPECT_EQ(app().execute("return window.isSecureContext"), "true");

    // A script inserted later, and an image of another origin, are refused.
    const std::string violations = app().execute_async(R"JS(
        var done = arguments[arguments.length - 1];
        var seen = [];
        document.addEventListener('securitypolicyviolation', function (e) { seen.push(e.effectiveDirective); });
        var s = document.createElement('script');
        s.textContent = 'window.__inserted = 1;';
        document.body.appendChild(s);
        var img = new Image();
        img.src = 'http://127.0.0.1:9/x.png';
        document.body.appendChild(img);
        var data = new Image();
        data.onload = function () { seen.push('data-image-loaded'); };
        data.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==';
        setTimeout(function () { done(JSON.stringify({ inserted: window.__inserted === 1, seen: seen.sort() })); }, 300);
    )JS");
    // The sorted list shows what was reported: the inserted script and the other-origin image each
    // raised a violation, while the data: image loaded. inserted false confirms the inserted
    // script never ran.
    EXPECT_EQ(violations, R"("{\"inserted\":false,\"seen\":[\"data-image-loaded\",\"img-src\",\"script-src-elem\"]}")");
}

TEST_F(PageTest, CommandRoundTrips) {
    // Names match exactly: a capital letter or a trailing space gives "not found". The window
    // plugin command is refused for window main, and a name with bytes beyond ASCII is echoed back
    // unchanged in the error.
    const std::pair<const char*, const char*> cases[] = {
        {"get_version", R"x({"ok":"0.9.139 (35d06695)"})x"},
        {"Get_version", R"({"error":"Command Get_version not found"})"},
        {"get_version ", R"({"error":"Command get_version  not found"})"},
        {"plugin:window|set_title", R"({"error":"plugin:window|set_title not allowed on window main"})"},
        {"g\xC3\xA9t_version \xF0\x9F\x98\x80",
         "{\"error\":\"Command g\xC3\xA9t_version \xF0\x9F\x98\x80 not found\"}"},
    };
    // invoke returns the reply's JSON text, compared whole.
    for (const auto& [name, answer] : cases) EXPECT_EQ(app().invoke(name), answer) << name;
}

TEST_F(PageTest, CallMessagesPackedOrAsArrayAndMalformedOnes) {
    // What the channel answers to each message posted to it directly: the
    // reply's text, which comes as the message of the rejection.
    const std::string result = app().execute_async(R"JS(
        var done = arguments[arguments.length - 1];
        var channel = window.webkit.messageHandlers.__host_ipc__;
        var messages = ["jget_version\0\0{}", ["get_version", "json", "{}", ""], "bget_version\0\0",
                        "jbench\0\0{}", "xget_version\0\0{}", "jget_version\0{}", "", 5, null];
        Promise.all(messages.map(function (m) {
            return channel.postMessage(m).then(function (v) { return "resolved " + v; },
                                               function (e) { return e.message; });
        }))
            .then(function (replies) { done(replies.join("|")); });
    )JS");
    // Reading the replies in order: the first three call get_version, including the "b" form with
    // no arguments, and "jbench" reaches lookup and is not found. An unknown leading letter, a
    // single NUL, an empty string, a number and null are each a malformed call.
    EXPECT_EQ(result, R"("{\"ok\":\"0.9.139 (35d06695)\"}|{\"ok\":\"0.9.139 (35d06695)\"}|)"
                      R"({\"ok\":\"0.9.139 (35d06695)\"}|{\"error\":\"Command bench not found\"}|)"
                      R"({\"error\":\"malformed call\"}|{\"error\":\"malformed call\"}|)"
                      R"({\"error\":\"malformed call\"}|{\"error\":\"malformed call\"}|)"
                      R"({\"error\":\"malformed call\"}")");
}

TEST_F(PageTest, EventsReachListenersWithTheirPayloadIntact) {
    // Awkward payload texts arrive unchanged: they are never spliced into code.
    const std::string result = app().execute_async(R"JS(
        var done = arguments[arguments.length - 1];
        var got = [];
        __HOST__.event.listen('x-test', function (e) { got.push(e.payload); }).then(function (unlisten) {
            var emit = function (event, payload) {
                return __HOST__.core.invoke('test:emit', { event: event, payload: payload });
            };
            return emit('x-other', 1)
                .then(function () { return emit('x-test', { text: "</script>'\"\\\u2028 \u00e9 \ud83d\ude00", n: [1, null] }); })
                .then(function () { return emit('x-test', true); })
                .then(function () { return new Promise(function (r) { setTimeout(r, 100); }); })
                .then(unlisten)
                .then(function () { return emit('x-test', 'after'); })
                .then(function () { return new Promise(function (r) { setTimeout(r, 100); }); })
                .then(function () { done(JSON.stringify(got)); });
        });
    )JS");
    // The x-other event and the "after" one sent once unlisten ran are absent. The object and true
    // arrive in order. The U+2028 character is spliced in outside the raw strings, where the
    // escape is read.
    EXPECT_EQ(result, R"("[{\"text\":\"</script>'\\\"\\\\)"
                      "\u2028"
                      R"( é 😀\",\"n\":[1,null]},true]")");
}

TEST_F(PageTest, NavigationStaysOnTheAppOrigin) {
    // 500 ms gives a navigation or popup time to happen. The marker surviving shows the page was
    // not reloaded, and window.open returning null shows no popup.
    const std::string result = app().execute_async(R"JS(
        var done = arguments[arguments.length - 1];
        window.__marker = 'still here';
        location.href = 'http://127.0.0.1:9/elsewhere';
        var opened = window.open('http://127.0.0.1:9/popup');
        setTimeout(function () { done(location.href + ' ' + window.__marker + ' ' + (opened === null)); }, 500);
    )JS");
    EXPECT_EQ(result, "\"app://localhost/ still here true\"");
}

// The alert list commands against a seeded cache (newest first in the file).
// Events that no page listens to, more than one delivery carries, wait
// behind a delivery that the page is slow to take, with one that the page
// does listen to behind them: the unheard ones are dropped, and the one
// behind them still arrives, though nothing is emitted after it (the three
// feeds are connected to a server that sends nothing).
TEST(ShellDelivery, UnheardEventsBeyondOneDeliveryDoNotHoldUpTheNextOnes) {
    test::WsTestServer server;  // no scripts: each feed connects and is held open
    test::TempDir config;
    test::AppSession app(test::rest_session_options(config.path(), server.http_base()));
    // All three feeds must report connected before the emit, so the test's events are the only
    // ones in flight.
    ASSERT_TRUE(test::wait_until([&] {
        const std::string log = app.log_text();
        return log.find("Connected via WebSocket") != std::string::npos &&
               log.find("Pattern WebSocket connected") != std::string::npos &&
               log.find("News WebSocket connected") != std::string::npos;
    })) << app.log_text();
    // Six payloads of 1536 × 1024 characters follow the slow event. Its listener busy-waits 300
    // ms, holding the page so that deliveries queue. The 20 s timer reports a stall instead of
    // hanging the test.
    const std::string result = app.execute_async(R"JS(
        var done = arguments[arguments.length - 1];
        var big = 'x'.repeat(1536 * 1024);
        var events = [{ event: 'x-slow', payload: 1 }];
        for (var i = 0; i < 6; ++i) events.push({ event: 'x-unheard', payload: big });
        events.push({ event: 'x-test', payload: 'behind' });
        __HOST__.event.listen('x-slow', function () {
            var until = Date.now() + 300;
            while (Date.now() < until) {}
        }).then(function () {
            return __HOST__.event.listen('x-test', function (e) { done(e.payload); });
        }).then(function () {
            return __HOST__.core.invoke('test:emit', { events: events });
        });
        setTimeout(function () { done('nothing within 20 s'); }, 20000);
    )JS");
    EXPECT_EQ(result, R"("behind")");
}

TEST(StateCommandsEndToEnd, AlertsAndConnectionStates) {
    test::TempDir config;
    const auto dir = test::app_config_dir(config.path());
    // The cache is written newest first, and get_alerts is expected to return the rows in that
    // same order.
    test::write_alert_cache(config.path(), {"NEWEST", "MIDDLE", "OLDEST"}, "Tier A");
    // The settings hold "quic", which the status reply below spells "QUIC". No api_url is given,
    // so every feed reports not connected.
    test::write_settings(config.path(), R"({"min_tier":"C","max_alerts":1000,"audio_alerts":true,"protocol":"quic"})");

    test::AppSessionOptions options;
    options.config_home = config.path();
    test::AppSession app(options);
    auto symbols = [&] {
        return app.execute_async(
            "var done = arguments[arguments.length - 1];"
            "__HOST__.core.invoke('get_alerts').then(function (rows) {"
            "  done(rows.map(function (r) { return r.symbol + '/' + r.tier_display; }).join(' '));"
            "});");
    };
    EXPECT_EQ(symbols(), "\"NEWEST/Tier A MIDDLE/Tier A OLDEST/Tier A\"");
    EXPECT_EQ(app.invoke("get_connection_status"), R"({"ok":{"connected":false,"protocol":"QUIC"}})");
    EXPECT_EQ(app.invoke("get_pattern_connection_status"), R"({"ok":false})");
    // An argument the command does not take is ignored; so is the array passed to get_alerts
    // further down.
    EXPECT_EQ(app.invoke("get_news_connection_status", R"({"ignored":1})"), R"({"ok":false})");

    EXPECT_TRUE(std::filesystem::exists(dir / "alert_cache.json"));
    // clear_alerts deletes the cache file. A second call with no file left still answers null
    // rather than an error.
    EXPECT_EQ(app.invoke("clear_alerts"), R"({"ok":null})");
    EXPECT_FALSE(std::filesystem::exists(dir / "alert_cache.json"));
    EXPECT_EQ(app.invoke("get_alerts"), R"({"ok":[]})");
    EXPECT_EQ(app.invoke("clear_alerts"), R"({"ok":null})");  // no file left: still null
    EXPECT_EQ(app.invoke("get_alerts", "[1]"), R"({"ok":[]})");
}

}  // namespace
}  // namespace tallyvane
