// The API key survives the page's saves, on the real program: a filter click
// after a start that did not read the key from the secret store (a
// settings.json with a stray comma, none at all, a Secret Service that was
// not there yet) leaves the stored key alone, and an older file's key that
// the store refuses stays in the file. A second window on the same folder
// never puts its older key back; a store that came back locked, or does not
// answer, holds no save and is told as it is; a server's close reason that
// quotes the key shows a mark in the log. Each case then checks the key in
// the store and by a restart whose alert feed carries it. Each case has a
// session bus and a Secret Service of its own, which no other program under
// test can reach.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/settings/secret_store.hpp"
#include "tests/support/app_session.hpp"
#include "tests/support/private_bus.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using test::WsTestServer;

const std::string kService(kKeyringService);
const std::string kItem = "service " + kService + " username api-key target default";

class ApiKeyEndToEnd : public ::testing::Test {
protected:
    std::filesystem::path settings_path() const { return test::app_config_dir(config_.path()) / "settings.json"; }
    std::string settings_file() const { return test::read_file(settings_path()); }
    std::string valid_settings(const std::string& extra = "") const {
        return R"({"min_tier": "C", "max_alerts": 1000, "audio_alerts": true, "api_url": ")" + feeds_.http_base() +
               "\"" + extra + "}";
    }

    // Starts the program (on the given session bus, or the test's own) and
    // waits until its page has wired its controls.
    std::unique_ptr<test::AppSession> start(const std::optional<std::string>& bus = std::nullopt) {
        test::AppSessionOptions options;
        options.config_home = config_.path();
        if (bus) options.env["DBUS_SESSION_BUS_ADDRESS"] = *bus;
        auto app = std::make_unique<test::AppSession>(options);
        EXPECT_TRUE(app->wait_until_page_wired(20000ms)) << app->log_text();
        EXPECT_TRUE(app->dismiss_startup_tip());
        return app;
    }

    // A click on the B tier pill, the page's most common save; true once the
    // file holds it.
    bool filter_click(test::AppSession& app) {
        const bool was = settings_file().find(R"("show_tier_b": false)") != std::string::npos;
        app.click("label.filter-pill:has(#filter-tier-b)");
        return test::wait_until([&] {
            const bool now = settings_file().find(R"("show_tier_b": false)") != std::string::npos;
            return now != was;
        });
    }

    // The page's window alerts are kept in the page instead of shown.
    static void keep_alerts(test::AppSession& app) {
        app.execute("window.__alerts = []; window.alert = function (text) { window.__alerts.push(String(text)); };");
    }
    static std::string alerts(test::AppSession& app) { return app.execute("return window.__alerts.join('|')"); }

    // The settings dialog's Save with the key field set to key (empty: the
    // key removed); the dialog shows the back end's record first.
    static void save_key_in_dialog(test::AppSession& app, const std::string& key) {
        app.execute("document.getElementById('api-url').value = ''");
        app.click("#settings-btn");
        ASSERT_TRUE(
            test::wait_until([&] { return app.execute("return document.getElementById('api-url').value") != "\"\""; }));
        app.type("#api-key", key);
        app.click("#settings-form button[type=submit]");
    }
    static bool dialog_closed(test::AppSession& app) {
        return app.execute("return document.getElementById('settings-modal').classList.contains('hidden')") == "true";
    }

    std::string held_key(test::AppSession& app) {
        return app.execute_async(
            "var done = arguments[arguments.length - 1];"
            "__HOST__.core.invoke('get_settings').then(function (s) { done(s.api_key); });");
    }

    // Starts the program on a settings file that names our feed server
    // (the file's other keys as they are) and answers the key that its alert
    // feed's upgrade request carried, or "<none>".
    std::string key_of_alert_feed_after_restart(const std::optional<std::string>& bus = std::nullopt) {
        std::string text = settings_file();
        const std::string null_url = "\"api_url\": null";
        if (auto at = text.find(null_url); at != std::string::npos)
            text.replace(at, null_url.size(), "\"api_url\": \"" + feeds_.http_base() + "\"");
        test::write_file(settings_path(), text);
        const std::size_t before = feeds_.connections(test::kAlertsPath).size();
        auto app = start(bus);
        std::optional<std::string> key;
        EXPECT_TRUE(test::wait_until(
            [&] {
                const auto conns = feeds_.connections(test::kAlertsPath);
                if (conns.size() <= before) return false;
                key = conns.back().api_key;
                return true;
            },
            20s))
            << app->log_text();
        return key.value_or("<none>");
    }

    WsTestServer feeds_;
    test::TempDir config_;
};

// The start reads the stored key also without a usable file (the key never
// lived in the file), and the first save keeps it in the store.
TEST_F(ApiKeyEndToEnd, AFileWithAStrayCommaOrNoFileLosesNoKey) {
    test::TempDir dir;
    test::PrivateBus bus(dir.path());
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(bus.start_keyring());
    for (const bool stray_comma : {true, false}) {
        SCOPED_TRACE(stray_comma ? "a stray comma" : "no settings.json");
        std::filesystem::remove_all(test::app_config_dir(config_.path()));
        const std::string broken = R"({"min_tier": "C",, "max_alerts": 1000, "audio_alerts": true})";
        if (stray_comma) test::write_settings(config_.path(), broken);
        bus.secret_tool("store --label=stored " + kItem, "stored-key-21");
        {
            auto app = start(bus.address());
            EXPECT_EQ(held_key(*app), "\"stored-key-21\"");
            ASSERT_TRUE(filter_click(*app)) << app->log_text();
        }
        EXPECT_EQ(bus.secret_tool("lookup " + kItem), "stored-key-21");
        EXPECT_NE(settings_file().find("\"api_key\": null"), std::string::npos) << settings_file();
        if (stray_comma) {
            EXPECT_EQ(test::read_file(settings_path().string() + ".bak"), broken);
        }
        EXPECT_EQ(key_of_alert_feed_after_restart(bus.address()), "stored-key-21");
    }
}

// The Secret Service comes up only after the start, which could not read the
// key: the page's first save then leaves the stored key alone.
TEST_F(ApiKeyEndToEnd, ASecretServiceStartedAfterTheProgramKeepsItsKey) {
    test::TempDir dir;
    test::PrivateBus bus(dir.path());
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(bus.start_keyring());
    bus.secret_tool("store --label=earlier " + kItem, "late-key-33");
    ASSERT_TRUE(bus.stop_keyring());
    test::write_settings(config_.path(), valid_settings());
    {
        auto app = start(bus.address());
        EXPECT_EQ(held_key(*app), "null");
        EXPECT_NE(app->log_text().find("Failed to read API key from keyring: "), std::string::npos);
        ASSERT_TRUE(bus.start_keyring());
        ASSERT_TRUE(filter_click(*app)) << app->log_text();
    }
    EXPECT_EQ(bus.secret_tool("lookup " + kItem), "late-key-33");
    EXPECT_EQ(key_of_alert_feed_after_restart(bus.address()), "late-key-33");
}

// An older file's key that the store refuses stays in the file across the
// page's saves and serves every start; once the store answers, the next start
// moves it into the store and out of the file.
TEST_F(ApiKeyEndToEnd, ARefusedKeyOfAnOlderFileStaysInTheFileUntilTheStoreTakesIt) {
    test::TempDir dir;
    test::PrivateBus bus(dir.path());  // no Secret Service on it yet
    ASSERT_TRUE(bus.running());
    test::write_settings(config_.path(), valid_settings(R"(, "api_key": "legacy-key-44")"));
    {
        auto app = start(bus.address());
        EXPECT_EQ(held_key(*app), "\"legacy-key-44\"");
        ASSERT_TRUE(filter_click(*app)) << app->log_text();
        EXPECT_NE(settings_file().find("\"api_key\": \"legacy-key-44\""), std::string::npos) << settings_file();
    }
    EXPECT_EQ(key_of_alert_feed_after_restart(bus.address()), "legacy-key-44");
    EXPECT_NE(settings_file().find("\"api_key\": \"legacy-key-44\""), std::string::npos) << settings_file();

    ASSERT_TRUE(bus.start_keyring());
    EXPECT_EQ(key_of_alert_feed_after_restart(bus.address()), "legacy-key-44");
    EXPECT_EQ(bus.secret_tool("lookup " + kItem), "legacy-key-44");
    EXPECT_NE(settings_file().find("\"api_key\": null"), std::string::npos) << settings_file();
    EXPECT_EQ(settings_file().find("legacy-key-44"), std::string::npos) << settings_file();
}

// The same key, with the Secret Service coming up while the program runs:
// the first save after that moves the key into the store and out of the
// file, in the same run.
TEST_F(ApiKeyEndToEnd, ARefusedKeyOfAnOlderFileMovesAtTheFirstSaveTheStoreTakes) {
    test::TempDir dir;
    test::PrivateBus bus(dir.path());  // no Secret Service on it yet
    ASSERT_TRUE(bus.running());
    test::write_settings(config_.path(), valid_settings(R"(, "api_key": "legacy-key-55")"));
    {
        auto app = start(bus.address());
        ASSERT_TRUE(filter_click(*app)) << app->log_text();
        EXPECT_NE(settings_file().find("\"api_key\": \"legacy-key-55\""), std::string::npos) << settings_file();
        ASSERT_TRUE(bus.start_keyring());
        ASSERT_TRUE(filter_click(*app)) << app->log_text();
        // The store is asked after the file is written, and the file is
        // written once more without the key when the store took it.
        EXPECT_TRUE(test::wait_until([&] { return bus.secret_tool("lookup " + kItem) == "legacy-key-55"; }));
        EXPECT_TRUE(test::wait_until([&] { return settings_file().find("\"api_key\": null") != std::string::npos; }))
            << settings_file();
        EXPECT_EQ(settings_file().find("legacy-key-55"), std::string::npos) << settings_file();
        EXPECT_EQ(held_key(*app), "\"legacy-key-55\"");
    }
    EXPECT_EQ(key_of_alert_feed_after_restart(bus.address()), "legacy-key-55");
    EXPECT_EQ(bus.secret_tool("lookup " + kItem), "legacy-key-55");
}

// Two windows on one configuration folder: a new key saved in one is not
// put back by the filter clicks of the other, which still holds the old key,
// nor is a removed one; the other window's settings still replace the
// first's when it saves.
TEST_F(ApiKeyEndToEnd, ASecondWindowsFilterClicksNeverPutItsOlderKeyBack) {
    test::TempDir dir;
    test::PrivateBus bus(dir.path());
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(bus.start_keyring());
    bus.secret_tool("store --label=earlier " + kItem, "K1-first-key");
    test::write_settings(config_.path(), valid_settings());
    {
        auto first = start(bus.address());
        auto second = start(bus.address());
        EXPECT_EQ(held_key(*second), "\"K1-first-key\"");

        keep_alerts(*first);
        save_key_in_dialog(*first, "K2-second-key");
        ASSERT_TRUE(test::wait_until([&] { return dialog_closed(*first); })) << alerts(*first);
        EXPECT_EQ(bus.secret_tool("lookup " + kItem), "K2-second-key");
        // Two clicks: the second window's B pill ends as the first window's.
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(filter_click(*second)) << second->log_text();
        EXPECT_EQ(bus.secret_tool("lookup " + kItem), "K2-second-key");
        EXPECT_EQ(held_key(*second), "\"K1-first-key\"");
        EXPECT_EQ(key_of_alert_feed_after_restart(bus.address()), "K2-second-key");

        save_key_in_dialog(*first, "");
        ASSERT_TRUE(test::wait_until([&] { return dialog_closed(*first); })) << alerts(*first);
        EXPECT_TRUE(test::wait_until([&] { return bus.secret_tool("lookup " + kItem).empty(); }));
        ASSERT_TRUE(filter_click(*second)) << second->log_text();
        EXPECT_EQ(bus.secret_tool("lookup " + kItem), "");
        EXPECT_EQ(alerts(*first), "\"\"");
    }
    EXPECT_EQ(key_of_alert_feed_after_restart(bus.address()), "<none>");
}

// The keyring daemon died and came back locked while the program ran: a
// filter click asks it nothing; a Save of a new key applies it and writes
// the file at once, and the dismissed prompt is said as it is. A store that
// does not answer at all (its process paused) holds neither that Save beyond
// its wait nor the filter clicks after it.
TEST_F(ApiKeyEndToEnd, AStoreThatCameBackLockedOrDoesNotAnswerHoldsNoSave) {
    test::TempDir dir;
    test::PrivateBus bus(dir.path());
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(bus.start_keyring());
    bus.secret_tool("store --label=earlier " + kItem, "K1-first-key");
    test::write_settings(config_.path(), valid_settings());
    {
        auto app = start(bus.address());
        EXPECT_EQ(held_key(*app), "\"K1-first-key\"");
        ASSERT_TRUE(bus.stop_keyring());
        ASSERT_TRUE(bus.start_keyring(test::PrivateBus::Keyring::Locked));

        ASSERT_TRUE(filter_click(*app)) << app->log_text();
        ASSERT_TRUE(filter_click(*app)) << app->log_text();
        EXPECT_EQ(bus.keyring_prompts(), 0);

        keep_alerts(*app);
        const std::size_t connections = feeds_.connections(test::kAlertsPath).size();
        save_key_in_dialog(*app, "K2-second-key");
        ASSERT_TRUE(test::wait_until([&] { return alerts(*app) != "\"\""; }, 20s)) << app->log_text();
        EXPECT_EQ(alerts(*app),
                  "\"Failed to save settings: The API key could not be stored in the secret store (Couldn't access "
                  "platform secure storage: Secret Service: unlock prompt was dismissed); it is used until the "
                  "program ends, and the secret store keeps the key it held before\"");
        EXPECT_GE(bus.keyring_prompts(), 1);
        // Used for this run: the feeds connect with it.
        EXPECT_TRUE(test::wait_until(
            [&] {
                const auto conns = feeds_.connections(test::kAlertsPath);
                return conns.size() > connections && conns.back().api_key == "K2-second-key";
            },
            20s))
            << app->log_text();
        EXPECT_EQ(held_key(*app), "\"K2-second-key\"");
        // The dialog stays open with what was typed; the user cancels it.
        app->click("#settings-cancel");

        // The store does not answer: the Save of another key answers once its
        // wait is over, and a filter click after Cancel is written meanwhile.
        bus.pause_keyring();
        app->execute("window.__alerts = []");
        save_key_in_dialog(*app, "K3-third-key");
        app->click("#settings-cancel");
        ASSERT_TRUE(filter_click(*app)) << app->log_text();
        ASSERT_TRUE(test::wait_until([&] { return alerts(*app) != "\"\""; }, 30s)) << app->log_text();
        EXPECT_EQ(alerts(*app),
                  "\"Failed to save settings: The API key could not be stored in the secret store yet (it did not "
                  "answer within 5 seconds, and may be waiting to be unlocked); it is used until the program ends, "
                  "and the secret store keeps the key it held before unless it takes this one when it answers\"");
        ASSERT_TRUE(filter_click(*app)) << app->log_text();
        bus.resume_keyring();
        EXPECT_EQ(app->log_text().find("K2-second-key"), std::string::npos);
        EXPECT_EQ(app->log_text().find("K3-third-key"), std::string::npos);
    }
    // Unlocked again, the store still holds the key it held before.
    ASSERT_TRUE(bus.stop_keyring());
    ASSERT_TRUE(bus.start_keyring());
    EXPECT_EQ(bus.secret_tool("lookup " + kItem), "K1-first-key");
    EXPECT_EQ(key_of_alert_feed_after_restart(bus.address()), "K1-first-key");
}

// A news server that closes the feed with the request target as its reason:
// the log shows the mark where the key stood, in each form the key takes.
TEST_F(ApiKeyEndToEnd, AServersCloseReasonThatQuotesTheKeyShowsTheMark) {
    test::TempDir dir;
    test::PrivateBus bus(dir.path());
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(bus.start_keyring());
    const std::string key = "K1-close+reason/key";
    bus.secret_tool("store --label=earlier " + kItem, key);
    // The first connection is closed with the request target, the next
    // ones with the key as it is.
    test::ConnectionScript with_target, with_key;
    with_target.steps = {test::ServerStep::close(4001, "/api/ws/news?api_key=K1-close%2Breason%2Fkey")};
    with_key.steps = {test::ServerStep::close(4002, "bad key " + key)};
    feeds_.set_scripts(test::kNewsPath, {with_target, with_key});
    test::write_settings(config_.path(), valid_settings());
    auto app = start(bus.address());
    for (const std::string line :
         {"News WebSocket closed by server: code 4001, reason \"/api/ws/news?api_key=[redacted]\"",
          "News WebSocket closed by server: code 4002, reason \"bad key [redacted]\""}) {
        EXPECT_TRUE(test::wait_until([&] { return app->log_text().find(line) != std::string::npos; }, 20s))
            << app->log_text();
    }
    EXPECT_EQ(feeds_.connections(test::kNewsPath).front().api_key, key);
    EXPECT_EQ(app->log_text().find("K1-close"), std::string::npos) << app->log_text();
}

// Hundreds of saves in one run, through the page's own calls and through
// its filter pills in one turn, some of them in bursts that overlap, a few
// with a new key: every call answers, the program stays up, and the held
// record, the file and the store end with the last save.
TEST_F(ApiKeyEndToEnd, HundredsOfSavesInOneRunEndWithTheLastOne) {
    test::TempDir dir;
    test::PrivateBus bus(dir.path());
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(bus.start_keyring());
    test::write_settings(config_.path(), valid_settings());
    auto app = start(bus.address());
    // 301 clicks of the B pill in one turn of the page, then the dialog's
    // Save: saved one after another, so the dialog closes once all of them
    // are saved, and the last click leaves the pill off.
    keep_alerts(*app);
    app->execute("for (var i = 0; i < 301; i++) document.getElementById('filter-tier-b').click();");
    save_key_in_dialog(*app, "dialog-key-1");
    EXPECT_TRUE(test::wait_until([&] { return dialog_closed(*app); }, 60s)) << alerts(*app);
    EXPECT_NE(settings_file().find(R"("show_tier_b": false)"), std::string::npos) << settings_file();
    const std::string after_clicks = app->invoke("get_settings");
    EXPECT_NE(after_clicks.find(R"("show_tier_b":false)"), std::string::npos) << after_clicks;
    EXPECT_NE(after_clicks.find(R"("api_key":"dialog-key-1")"), std::string::npos) << after_clicks;
    EXPECT_EQ(bus.secret_tool("lookup " + kItem), "dialog-key-1");

    const std::string outcome = app->execute_async(R"JS(
        var done = arguments[arguments.length - 1];
        var invoke = __HOST__.core.invoke;
        (async function () {
          var base = await invoke('get_settings');
          var failures = [];
          var last = null;
          for (var round = 0; round < 20; round++) {
            var burst = [];
            for (var i = 0; i < 20; i++) {
              var n = round * 20 + i;
              var record = Object.assign({}, base, { max_float_filter: n, show_tier_c: n % 2 === 0,
                api_key: 'many-key-' + Math.floor(n / 50) });
              last = record;
              var call = invoke('update_settings', { settings: record }).catch(function (e) { failures.push(String(e)); });
              // Half the rounds overlap, the others (the last among them)
              // wait for each call.
              if (round % 2 === 1) await call; else burst.push(call);
            }
            await Promise.all(burst);
          }
          var held = await invoke('get_settings');
          done(JSON.stringify({ failures: failures, key: held.api_key, float: held.max_float_filter,
            expectedKey: last.api_key }));
        })().catch(function (e) { done('error: ' + e); });
    )JS");
    EXPECT_EQ(outcome, R"("{\"failures\":[],\"key\":\"many-key-7\",\"float\":399,\"expectedKey\":\"many-key-7\"}")");
    EXPECT_NE(settings_file().find(R"("max_float_filter": 399)"), std::string::npos) << settings_file();
    EXPECT_EQ(bus.secret_tool("lookup " + kItem), "many-key-7");
    EXPECT_NE(settings_file().find(R"("show_tier_b": false)"), std::string::npos) << settings_file();

    EXPECT_EQ(app->log_text().find("many-key-"), std::string::npos);
    EXPECT_EQ(app->log_text().find("dialog-key-1"), std::string::npos);
}

}  // namespace
}  // namespace tallyvane
