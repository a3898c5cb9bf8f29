// update_settings when the secret store refuses the key (no Secret Service
// answers on the session bus). A program of its own: the process keeps its
// D-Bus session connection once made, so it must never reach a working bus.
#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "tests/support/command_runner.hpp"
#include "tests/support/test_env.hpp"

namespace tallyvane {
namespace {

TEST(UpdateSettingsWithoutSecretStore, ARefusedKeyIsReportedAndEverythingElseIsApplied) {
    test::TempDir dir;
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "nobody-listens").string()).c_str());
    test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
    RuntimeSettings old;
    old.api_url = "http://old.example";
    test::StateHarness h(old, dir.path() / "alert_cache.json");

    RuntimeSettings s = old;
    s.api_url = "http://new.example";
    s.api_key = "fresh-key-77";
    s.min_tier = "A";
    test::LogCapture log;
    auto out = h.call("update_settings", R"({"settings":)" + s.to_json() + "}");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.text,
              "The API key could not be stored in the secret store (Platform secure storage failure: No DBus session "
              "or Secret Service provider found); it is used until the program ends and must be entered again at the "
              "next start");
    EXPECT_EQ(log.joined().find("fresh-key-77"), std::string::npos);

    // Held for this run, saved without the key, and the feeds reconnect with it.
    EXPECT_EQ(h.held(), s);
    RuntimeSettings file_form = s;
    file_form.api_key.reset();
    EXPECT_EQ(test::read_file(dir.path() / "tallyvane-gui" / "settings.json"), file_form.to_json_indented());
    auto alert = h.receivers.reconnect_rx.try_recv();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->ws_url, "ws://new.example/api/ws/alerts");
    EXPECT_EQ(alert->api_key, "fresh-key-77");
    EXPECT_TRUE(h.receivers.pattern_reconnect_rx.try_recv());
    EXPECT_TRUE(h.receivers.news_reconnect_rx.try_recv());

    // Without a key there is nothing to store: a store that cannot delete is no failure.
    s.api_key.reset();
    EXPECT_EQ(h.call("update_settings", R"({"settings":)" + s.to_json() + "}"), (test::CommandOutcome{true, "null"}));
}

}  // namespace
}  // namespace tallyvane
