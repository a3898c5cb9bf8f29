// The page's settings dialog, filter controls, pane handle and alert sound in
// the real program under Xvfb, driven through WebDriver as a user would:
// clicks, typed keys and pointer drags. A save from the dialog rewrites
// "settings.json" and moves the feeds of our loopback server to the new key;
// a filter and a pane height survive a restart of the program; a tier-A
// alert from the feed sounds without any click in the page; values of a
// hand-written file that the dialog cannot show survive its saves.
#include <chrono>
#include <ctime>
#include <memory>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/app_session.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using test::ServerStep;
using test::WsTestServer;

constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

class ControlsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        feeds_ = std::make_unique<WsTestServer>();
        config_ = std::make_unique<test::TempDir>();
        test::write_settings(config_->path(), R"({"min_tier":"C","max_alerts":1000,"audio_alerts":true,"api_url":")" +
                                                  feeds_->http_base() + R"("})");
        start();
    }
    static void TearDownTestSuite() {
        app_.reset();
        config_.reset();
        feeds_.reset();
    }
    // Starts the program and waits until the page has wired its controls
    // (the time caption shows its sort mark) and the alert feed is connected.
    static void start() {
        test::AppSessionOptions options;
        options.config_home = config_->path();
        app_ = std::make_unique<test::AppSession>(options);
        ASSERT_TRUE(app().wait_until_page_wired(20000ms)) << app().log_text();
        ASSERT_TRUE(test::wait_until(
            [&] {
                return app().execute("return document.getElementById('connection-status').className") ==
                       "\"status connected\"";
            },
            20000ms))
            << app().log_text();
        // The start-up tip lies in front of everything for 8 s, the dialog's
        // buttons too: a click on it sends it away.
        ASSERT_TRUE(app().dismiss_startup_tip());
    }
    static test::AppSession& app() { return *app_; }
    static std::string settings_file() {
        return test::read_file(test::app_config_dir(config_->path()) / "settings.json");
    }
    static bool file_has(const std::string& line) { return settings_file().find(line) != std::string::npos; }

    static std::string value(const std::string& id) {
        return app().execute("return document.getElementById(arguments[0]).value", "[" + test::json_string(id) + "]");
    }
    static bool dialog_shown() {
        return app().execute("return !document.getElementById('settings-modal').classList.contains('hidden')") ==
               "true";
    }
    // Opens the dialog with the Settings button; waits until the back end's
    // record has filled it.
    static void open_dialog() {
        app().execute("document.getElementById('api-url').value = ''");
        app().click("#settings-btn");
        ASSERT_TRUE(test::wait_until([&] { return value("api-url") == "\"" + feeds_->http_base() + "\""; }))
            << value("api-url");
    }
    static void save() { app().click("#settings-form button[type=submit]"); }

    static inline std::unique_ptr<WsTestServer> feeds_;
    static inline std::unique_ptr<test::TempDir> config_;
    static inline std::unique_ptr<test::AppSession> app_;
};

// One alert message of the feed, stamped now.
std::string alert_message(const std::string& symbol, char tier) {
    return fmt::format(
        R"({{"type":"Alert","data":{{"timestamp":"{:%Y-%m-%dT%H:%M:%SZ}","symbol":"{}","alert_type":"hod_break",)"
        R"("alert_type_code":"H","alert_type_display":"HOD Break","price":4.5,"move_amount":0.5,"move_percent":12.5,)"
        R"("volume":250000,"volume_display":"250K","volume_ratio":5.5,"tier":"{}","tier_display":"{}",)"
        R"("details":"Break of the high","recommendation":"TAKE","confidence_score":0.8,"reasoning":[],)"
        R"("has_breaking_news":false}}}})",
        fmt::gmtime(std::time(nullptr)), symbol, tier, tier);
}

TEST_F(ControlsEndToEnd, ATierAAlertSoundsWithoutAClickInThePage) {
    // Every audio context the page makes, and every tone it starts on one.
    app().execute(R"JS(
        window.__audio = { contexts: [], tones: 0 };
        var Original = window.AudioContext;
        window.AudioContext = function () {
            var ctx = new Original();
            window.__audio.contexts.push(ctx);
            var make = ctx.createOscillator.bind(ctx);
            ctx.createOscillator = function () { window.__audio.tones++; return make(); };
            return ctx;
        };
    )JS");
    // A tier-B alert raises no sound; the tier-A one after it does.
    ASSERT_TRUE(feeds_->push(test::kAlertsPath, {ServerStep::text(alert_message("QUIET", 'B')),
                                                 ServerStep::text(alert_message("LOUD", 'A'))}));
    std::string audio;
    ASSERT_TRUE(test::wait_until(
        [&] {
            audio = app().execute(R"JS(
                var a = window.__audio;
                return a.contexts.length + ' ' + a.tones + ' ' + (a.contexts.length ? a.contexts[0].state : '-');
            )JS");
            return audio == "\"1 1 running\"";
        },
        10000ms))
        << audio << "\n"
        << app().log_text();
    // The context's clock runs: the tone is being played, not held back.
    const std::string t0 = app().execute("return window.__audio.contexts[0].currentTime");
    EXPECT_TRUE(
        test::wait_until([&] { return app().execute("return window.__audio.contexts[0].currentTime") != t0; }, 5000ms));
    EXPECT_EQ(app().execute("return document.querySelectorAll('#alert-tbody tr.alert-row-1').length"), "2");
}

TEST_F(ControlsEndToEnd, ASaveFromTheDialogRewritesTheFileAndMovesTheFeedsToTheNewKey) {
    const size_t alert_connections = feeds_->connections(test::kAlertsPath).size();
    open_dialog();
    EXPECT_EQ(app().execute("return document.getElementById('api-key').type"), "\"password\"");
    // A select's options open in a native menu that WebDriver cannot reach.
    app().execute("document.getElementById('alert-sound').value = 'chime'");
    app().type("#api-key", "dialog-key-1");
    save();
    ASSERT_TRUE(test::wait_until([&] { return !dialog_shown(); })) << app().log_text();
    ASSERT_TRUE(test::wait_until([&] { return file_has(R"("alert_sound": "chime")"); })) << settings_file();
    // The key goes to the secret store, never to the file.
    EXPECT_TRUE(file_has(R"("api_key": null)")) << settings_file();
    EXPECT_TRUE(file_has(R"("api_url": ")" + feeds_->http_base() + "\"")) << settings_file();

    // The key is a connection setting: the three feeds connect again with it.
    auto reconnected = [&](size_t after, const std::optional<std::string>& key) {
        return test::wait_until(
            [&] {
                const auto alerts = feeds_->connections(test::kAlertsPath);
                const auto patterns = feeds_->connections(test::kPatternsPath);
                const auto news = feeds_->connections(test::kNewsPath);
                return alerts.size() > after && alerts.back().api_key == key && !patterns.empty() &&
                       patterns.back().api_key == key && !news.empty() && news.back().api_key == key;
            },
            20000ms);
    };
    ASSERT_TRUE(reconnected(alert_connections, std::string("dialog-key-1"))) << app().log_text();
    EXPECT_NE(app().log_text().find("Connection settings changed, triggering reconnection"), std::string::npos);
    EXPECT_EQ(app().log_text().find("dialog-key-1"), std::string::npos);

    // Opened again, the dialog shows the saved values, the key masked.
    open_dialog();
    EXPECT_EQ(value("api-key"), "\"dialog-key-1\"");
    EXPECT_EQ(value("alert-sound"), "\"chime\"");
    // The selects are drawn by the page in the colours of the other fields,
    // with an arrow of their own, not as the toolkit's grey buttons.
    EXPECT_EQ(app().execute(R"JS(
        var field = getComputedStyle(document.getElementById('api-url'));
        var selects = Array.from(document.querySelectorAll('#settings-form select'));
        var odd = selects.filter(function (s) {
            var cs = getComputedStyle(s);
            return cs.appearance !== 'none' || cs.backgroundColor !== field.backgroundColor || cs.color !== field.color ||
                cs.borderTopColor !== field.borderTopColor || cs.backgroundImage.indexOf('url(') < 0;
        }).map(function (s) { return s.id; });
        return selects.length + ' ' + odd.join(',');
    )JS"),
              "\"5 \"");
    app().screenshot("controls_settings_dialog");
    // An emptied key field deletes the key: the feeds connect without one.
    const size_t keyed_connections = feeds_->connections(test::kAlertsPath).size();
    app().type("#api-key", "");
    save();
    ASSERT_TRUE(test::wait_until([&] { return !dialog_shown(); }));
    ASSERT_TRUE(reconnected(keyed_connections, std::nullopt)) << app().log_text();
}

TEST_F(ControlsEndToEnd, NumberFieldsAreSentAsTypedAndARefusedSaveKeepsTheDialog) {
    // Values off the fields' step and range: the form submits them and the
    // back end takes them.
    open_dialog();
    app().type("#max-alerts", "99999");
    app().type("#startup-alerts-limit", "7");
    save();
    ASSERT_TRUE(test::wait_until([&] { return file_has(R"("max_alerts": 99999)"); })) << settings_file();
    EXPECT_TRUE(file_has(R"("startup_alerts_limit": 7)")) << settings_file();
    EXPECT_TRUE(test::wait_until([&] { return !dialog_shown(); }));

    // Enter in a number field submits as Save does; an empty maximum is
    // refused by the back end and the page says so in an alert.
    open_dialog();
    app().type("#startup-news-limit", "15");
    app().type("#max-alerts", "");
    const std::string before = settings_file();
    app().send_keys("#max-alerts", "\uE007");
    std::string alert;
    ASSERT_TRUE(test::wait_until([&] {
        try {
            alert = app().request("GET", "/alert/text");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    })) << app().log_text();
    EXPECT_EQ(alert.rfind(R"("Failed to save settings: invalid args `settings` for command `update_settings`: )", 0),
              0u)
        << alert;
    app().request("POST", "/alert/accept", "{}");
    // The dialog stays open with what was typed; nothing was saved.
    EXPECT_TRUE(dialog_shown());
    EXPECT_EQ(value("max-alerts"), "\"\"");
    EXPECT_EQ(value("startup-news-limit"), "\"15\"");
    EXPECT_EQ(settings_file(), before);
    app().click("#settings-cancel");
    EXPECT_FALSE(dialog_shown());
}

TEST_F(ControlsEndToEnd, AFilterAndThePaneHeightSurviveARestart) {
    // A click on the B pill unticks its (hidden) box.
    app().click("label.filter-pill:has(#filter-tier-b)");
    ASSERT_TRUE(test::wait_until([&] { return file_has(R"("show_tier_b": false)"); })) << settings_file();
    EXPECT_EQ(app().execute("return document.getElementById('filter-tier-b').checked"), "false");

    // Drag the handle above the bottom panes 80 px up. The button is let go
    // once the page has taken the last move: a release sent with the moves
    // can overtake the last of them in a loaded web process, which ends the
    // drag short of where the pointer went.
    const std::string handle = app().element("#resize-handle-h");
    const std::string pointer =
        R"({"actions":[{"type":"pointer","id":"mouse","parameters":{"pointerType":"mouse"},"actions":[)";
    app().request("POST", "/actions",
                  pointer + R"({"type":"pointerMove","duration":0,"origin":{")" + std::string(kElementKey) + R"(":")" +
                      handle +
                      R"("},"x":0,"y":0},{"type":"pointerDown","button":0},)"
                      R"({"type":"pointerMove","duration":100,"origin":"pointer","x":0,"y":-80}]}]})");
    test::wait_until(
        [&] { return app().execute("return document.getElementById('bottom-panes').offsetHeight") == "280"; });
    app().request("POST", "/actions", pointer + R"({"type":"pointerUp","button":0}]}]})");
    app().request("DELETE", "/actions");
    const std::string height = app().execute("return document.getElementById('bottom-panes').offsetHeight");
    EXPECT_EQ(height, "280");
    ASSERT_TRUE(test::wait_until([&] { return file_has(R"("bottom_panes_height": )" + height); })) << settings_file();
    EXPECT_TRUE(file_has(R"("show_tier_b": false)")) << settings_file();

    app_.reset();
    start();
    EXPECT_EQ(app().execute("return document.getElementById('filter-tier-b').checked"), "false");
    EXPECT_EQ(app().execute("return getComputedStyle(document.querySelector('#filter-tier-b + .pill')).opacity"),
              "\"0.3\"");
    EXPECT_EQ(app().execute("return document.getElementById('bottom-panes').offsetHeight"), height);
    app().screenshot("controls_after_restart");
}

// A hand-written file with values the dialog has no field for: a lower-case
// tier, a protocol and a sound the selects do not list, a volume beyond the
// slider, an empty colour scheme, and integers beyond what the page's numbers
// carry exactly. The dialog shows what the program applies, a Save without
// changes keeps every value (the integers as bounded at load) and the tier
// filter with it, and the filter saves are taken too.
TEST_F(ControlsEndToEnd, ValuesTheDialogCannotShowSurviveItsSaveAndEverySaveIsTaken) {
    app_.reset();
    test::write_settings(config_->path(),
                         R"({"min_tier":"b","max_alerts":18446744073709551615,"audio_alerts":true,"api_url":")" +
                             feeds_->http_base() +
                             R"(","protocol":"WS","alert_sound":"siren","sound_volume":200,"float_color_scheme":"",)"
                             R"("startup_alerts_limit":9223372036854775807,"max_float_filter":-9223372036854775808})");
    start();
    open_dialog();
    EXPECT_EQ(value("min-tier"), "\"B\"");
    EXPECT_EQ(value("protocol"), "\"ws\"");
    EXPECT_EQ(value("alert-sound"), "\"beep\"");
    EXPECT_EQ(value("sound-volume"), "\"100\"");
    EXPECT_EQ(value("float-color-scheme"), "\"green-cyan-red\"");
    EXPECT_EQ(value("max-alerts"), "\"9007199254740991\"");
    EXPECT_EQ(value("startup-alerts-limit"), "\"9007199254740991\"");
    save();
    ASSERT_TRUE(test::wait_until([&] { return !dialog_shown(); })) << app().log_text();
    ASSERT_TRUE(test::wait_until([&] { return file_has(R"("max_alerts": 9007199254740991)"); })) << settings_file();
    for (const char* line : {R"("min_tier": "b")", R"("protocol": "WS")", R"("alert_sound": "siren")",
                             R"("sound_volume": 200)", R"("float_color_scheme": "")",
                             R"("startup_alerts_limit": 9007199254740991)", R"("max_float_filter": -9007199254740991)"})
        EXPECT_TRUE(file_has(line)) << line << "\n" << settings_file();

    // The feed still passes tiers A and B only: a tier-C alert sent before a
    // tier-B one never reaches the table.
    ASSERT_TRUE(feeds_->push(test::kAlertsPath, {ServerStep::text(alert_message("LOWTIER", 'C')),
                                                 ServerStep::text(alert_message("MIDTIER", 'B'))}));
    auto rows_of = [&](const char* symbol) {
        return app().execute(
            "var symbol = arguments[0]; return Array.from(document.querySelectorAll('#alert-tbody tr'))"
            ".filter(function (r) { return r.textContent.indexOf(symbol) >= 0; }).length",
            "[" + test::json_string(symbol) + "]");
    };
    ASSERT_TRUE(test::wait_until([&] { return rows_of("MIDTIER") != "0"; }, 10000ms)) << app().log_text();
    EXPECT_EQ(rows_of("LOWTIER"), "0");

    // A filter pill saves the whole record again, and it is taken.
    app().click("label.filter-pill:has(#filter-tier-c)");
    ASSERT_TRUE(test::wait_until([&] { return file_has(R"("show_tier_c": false)"); })) << settings_file();
    EXPECT_TRUE(file_has(R"("min_tier": "b")")) << settings_file();
    EXPECT_TRUE(file_has(R"("float_color_scheme": "")")) << settings_file();
}

}  // namespace
}  // namespace tallyvane
