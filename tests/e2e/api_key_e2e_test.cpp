// The API key survives the page's saves, on the real program: a filter click
// after a start that did not read the key from the secret store (a
// settings.json with a stray comma, none at all, a Secret Service that was
// not there yet) leaves the stored key alone, and an older file's key that
// the store refuses stays in the file. Each case then checks the key in the
// store and by a restart whose alert feed carries it. Each case has a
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
        EXPECT_EQ(bus.secret_tool("lookup " + kItem), "legacy-key-55");
        EXPECT_NE(settings_file().find("\"api_key\": null"), std::string::npos) << settings_file();
        EXPECT_EQ(settings_file().find("legacy-key-55"), std::string::npos) << settings_file();
        EXPECT_EQ(held_key(*app), "\"legacy-key-55\"");
    }
    EXPECT_EQ(key_of_alert_feed_after_restart(bus.address()), "legacy-key-55");
    EXPECT_EQ(bus.secret_tool("lookup " + kItem), "legacy-key-55");
}

}  // namespace
}  // namespace tallyvane
