// update_settings when the secret store refuses the key (no Secret Service
// answers on the session bus). A program of its own: the process keeps its
// D-Bus session connection once made, so only the test defined last reaches
// the session's working bus.
#include <gtest/gtest.h>

#include "app/settings/secret_store.hpp"
#include "app/settings/settings.hpp"
#include "tests/support/command_runner.hpp"
#include "tests/support/keyring.hpp"
#include "tests/support/test_env.hpp"

namespace tallyvane {
namespace {

const std::string kRefused =
    "The API key could not be stored in the secret store (Platform secure storage failure: No DBus session or Secret "
    "Service provider found); it is used until the program ends, and the secret store keeps the key it held before";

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
    EXPECT_EQ(out.text, kRefused);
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

// The program's state with a session bus on which nothing answers; saves go
// through update_settings, and the feeds' configurations are taken as they
// come so that no save waits for them.
class SavesWithoutSecretStore {
public:
    explicit SavesWithoutSecretStore(RuntimeSettings held = {})
        : harness_(std::move(held), dir_.path() / "alert_cache.json") {}

    test::CommandOutcome save(const RuntimeSettings& s) {
        auto out = harness_.call("update_settings", R"({"settings":)" + s.to_json() + "}");
        while (harness_.receivers.reconnect_rx.try_recv()) alerts_ += 1;
        while (harness_.receivers.pattern_reconnect_rx.try_recv()) {
        }
        while (harness_.receivers.news_reconnect_rx.try_recv()) {
        }
        return out;
    }
    RuntimeSettings held() const { return harness_.held(); }
    std::string file() const { return test::read_file(dir_.path() / "tallyvane-gui" / "settings.json"); }
    int alert_feed_restarts() const { return alerts_; }

    void offline() { bus_.emplace("DBUS_SESSION_BUS_ADDRESS", dead_bus_.c_str()); }
    void back_online() { bus_.reset(); }

private:
    test::TempDir dir_;
    test::ScopedEnv xdg_{"XDG_CONFIG_HOME", dir_.path().c_str()};
    std::string dead_bus_ = "unix:path=" + (dir_.path() / "nobody-listens").string();
    std::optional<test::ScopedEnv> bus_;
    test::StateHarness harness_;
    int alerts_ = 0;
};

RuntimeSettings without_key(RuntimeSettings s) {
    s.api_key.reset();
    return s;
}

// The page saves the whole record, key included, on every filter click and
// pane drag: the refusal answers only the save that brings a key other than
// the one held, and every other setting is saved and applied each time.
TEST(UpdateSettingsWithoutSecretStore, ARefusedKeyIsSaidOnceForEachKeyItBrings) {
    SavesWithoutSecretStore app;
    app.offline();
    const test::CommandOutcome refused{false, kRefused}, ok{true, "null"};

    RuntimeSettings s;
    s.min_tier = "A";
    s.api_key = "first-key-1";
    EXPECT_EQ(app.save(s), refused);
    EXPECT_EQ(app.save(s), ok);  // the same record again
    s.show_tier_b = false;       // a filter click
    EXPECT_EQ(app.save(s), ok);
    EXPECT_EQ(app.held(), s);
    EXPECT_EQ(app.file(), without_key(s).to_json_indented());
    s.bottom_panes_height = 240;  // a pane drag
    EXPECT_EQ(app.save(s), ok);
    EXPECT_EQ(app.file(), without_key(s).to_json_indented());
    EXPECT_EQ(app.alert_feed_restarts(), 1);

    // Another key is said again, once; so is the first one coming back
    // after it, since it differs from the key held then.
    s.api_key = "second-key-2";
    EXPECT_EQ(app.save(s), refused);
    EXPECT_EQ(app.save(s), ok);
    EXPECT_EQ(app.held().api_key, std::optional<std::string>("second-key-2"));
    s.api_key = "first-key-1";
    EXPECT_EQ(app.save(s), refused);
    EXPECT_EQ(app.alert_feed_restarts(), 3);

    // No key or the empty one: nothing to store, nothing to say; a key
    // after that is new again.
    for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
        s.api_key = none;
        EXPECT_EQ(app.save(s), ok);
        EXPECT_EQ(app.held().api_key, none);
    }
    s.api_key = "first-key-1";
    EXPECT_EQ(app.save(s), refused);
    EXPECT_EQ(app.held(), s);
}

// An older settings file's key that the store refused at start: the file is
// its only copy, so every save keeps it there, where the next start finds it,
// and the saves have nothing to tell. Once the user removes it, it is gone
// from the file too.
TEST(UpdateSettingsWithoutSecretStore, AnOlderFilesKeyStaysInTheFileAcrossSaves) {
    test::TempDir dir;
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "nobody-listens").string()).c_str());
    test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
    const auto file = dir.path() / "tallyvane-gui" / "settings.json";
    test::write_file(file, R"({"min_tier": "A", "max_alerts": 5, "audio_alerts": true, "api_key": "legacy-key-3"})");
    auto loaded = RuntimeSettings::load();
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->api_key, std::optional<std::string>("legacy-key-3"));
    test::StateHarness h(*loaded, dir.path() / "alert_cache.json");
    // A save, with the feeds' configurations taken as they come.
    auto save = [&h](const RuntimeSettings& s) {
        auto out = h.call("update_settings", R"({"settings":)" + s.to_json() + "}");
        while (h.receivers.reconnect_rx.try_recv()) {
        }
        while (h.receivers.pattern_reconnect_rx.try_recv()) {
        }
        while (h.receivers.news_reconnect_rx.try_recv()) {
        }
        return out;
    };

    RuntimeSettings s = *loaded;
    const test::CommandOutcome ok{true, "null"};
    s.show_tier_c = false;  // a filter click
    EXPECT_EQ(save(s), ok);
    s.bottom_panes_height = 260;  // a pane drag
    EXPECT_EQ(save(s), ok);
    EXPECT_EQ(test::read_file(file), s.to_json_indented());
    auto next_start = RuntimeSettings::load();
    ASSERT_TRUE(next_start.has_value());
    EXPECT_EQ(*next_start, s);

    // Another key that the store refuses is not written in the clear: it is
    // said once, and the file holds no key.
    s.api_key = "typed-key-4";
    EXPECT_EQ(save(s), (test::CommandOutcome{false, kRefused}));
    EXPECT_NE(test::read_file(file).find("\n  \"api_key\": null,\n"), std::string::npos);
    EXPECT_EQ(test::read_file(file).find("typed-key-4"), std::string::npos);

    // The older key back again is still kept in the file; emptied, it is gone.
    s.api_key = "legacy-key-3";
    EXPECT_EQ(save(s), ok);
    EXPECT_EQ(test::read_file(file), s.to_json_indented());
    s.api_key = "";
    EXPECT_EQ(save(s), ok);
    s.api_key = "legacy-key-3";
    EXPECT_EQ(save(s), (test::CommandOutcome{false, kRefused}));
    EXPECT_EQ(test::read_file(file).find("legacy-key-3"), std::string::npos);
}

// Defined last: it reaches the session's working bus, which the process
// then keeps. The store is written only when a save brings a key other than
// the one held: once the store answers again, the saves that keep the
// refused key (filter clicks, pane drags) do not ask it, and the next key the
// user types is stored like any other.
using UpdateSettingsWhenTheSecretStoreReturns = test::WithKeyring<>;

TEST_F(UpdateSettingsWhenTheSecretStoreReturns, OnlyTheNextKeyTypedIsStored) {
    SavesWithoutSecretStore app;
    app.offline();
    RuntimeSettings s;
    s.min_tier = "B";
    s.api_key = "kept-key-5";
    EXPECT_EQ(app.save(s), (test::CommandOutcome{false, kRefused}));

    app.back_online();
    s.show_tier_a = false;
    EXPECT_EQ(app.save(s), (test::CommandOutcome{true, "null"}));
    EXPECT_TRUE(test::keyring_search("service", std::string(kKeyringService)).empty());
    EXPECT_EQ(app.held().api_key, std::optional<std::string>("kept-key-5"));
    EXPECT_EQ(app.file(), without_key(s).to_json_indented());

    s.api_key = "typed-key-6";
    EXPECT_EQ(app.save(s), (test::CommandOutcome{true, "null"}));
    const auto items = test::keyring_search("service", std::string(kKeyringService));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, "typed-key-6");
    EXPECT_EQ(keyring_get(), std::optional<std::string>("typed-key-6"));
    EXPECT_EQ(app.file(), without_key(s).to_json_indented());
}

}  // namespace
}  // namespace tallyvane
