// get_settings, update_settings and reconnect through the program's
// dispatcher, with the real settings file in a configuration folder of the
// test's own and the session's real secret store; the three receivers stand
// for the feed tasks.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/settings/secret_store.hpp"
#include "app/settings/settings.hpp"
#include "tests/support/command_runner.hpp"
#include "tests/support/keyring.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/wait.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

const std::string kService(kKeyringService);

class SettingsCommands : public test::WithKeyring<> {
protected:
    static RuntimeSettings initial() {
        RuntimeSettings s;
        s.api_url = "http://old.example:8080";
        return s;
    }
    // The page's settings object: the held record with some keys changed.
    static std::string args_with(const RuntimeSettings& s) { return R"({"settings":)" + s.to_json() + "}"; }
    std::string file() const { return test::read_file(config_.path() / "tallyvane-gui" / "settings.json"); }
    // The file form of a record: never the key.
    static std::string saved(RuntimeSettings s) {
        s.api_key.reset();
        return s.to_json_indented();
    }
    std::vector<std::string> stored_keys() const {
        std::vector<std::string> out;
        for (const auto& item : test::keyring_search("service", kService)) out.push_back(item.secret);
        return out;
    }
    // Everything the three feeds have been sent, as "alert ws|key|protocol|quic",
    // "pattern url|key", "news url|key".
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        auto key = [](const std::optional<std::string>& k) { return k ? "\"" + *k + "\"" : std::string("none"); };
        while (auto m = h_.receivers.reconnect_rx.try_recv())
            out.push_back("alert " + m->ws_url + "|" + key(m->api_key) + "|" + m->protocol + "|" + m->quic_url);
        while (auto m = h_.receivers.pattern_reconnect_rx.try_recv())
            out.push_back("pattern " + m->url + "|" + key(m->api_key));
        while (auto m = h_.receivers.news_reconnect_rx.try_recv())
            out.push_back("news " + m->url + "|" + key(m->api_key));
        return out;
    }

    test::TempDir config_;
    test::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
    test::StateHarness h_{initial(), config_.path() / "alert_cache.json"};
};

TEST_F(SettingsCommands, GetSettingsAnswersTheHeldRecordAndLogsNoSecret) {
    RuntimeSettings s = initial();
    s.api_key = "held-key";
    s.api_url = "https://user:hunter2@host.example/base?api_key=abc";
    s.protocol = "quic\n2099";
    {
        auto held = rt::block_on(h_.state->settings->write());
        *held = s;
    }
    test::LogCapture log;
    EXPECT_EQ(h_.call("get_settings"), (test::CommandOutcome{true, s.to_json()}));
    EXPECT_NE(s.to_json().find(R"("api_key":"held-key")"), std::string::npos);
    const auto lines = log.matching("get_settings called");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].find(R"(get_settings called - api_url: Some("https://***@host.example/base"), protocol: quic\n2099)"),
        std::string::npos)
        << lines[0];
    EXPECT_EQ(log.joined().find("hunter2"), std::string::npos);
    EXPECT_EQ(log.joined().find("held-key"), std::string::npos);

    {
        auto held = rt::block_on(h_.state->settings->write());
        held->api_url.reset();
        held->protocol = "ws";
    }
    test::LogCapture again;
    EXPECT_TRUE(h_.call("get_settings").ok);
    EXPECT_EQ(again.matching("get_settings called - api_url: None, protocol: ws").size(), 1u) << again.joined();
}

TEST_F(SettingsCommands, APageOnlySaveWritesTheFileAndTellsNoFeed) {
    RuntimeSettings s = initial();
    s.show_squeeze = false;
    s.max_float_filter = 20'000'000;
    s.pattern_pane_ratio = 0.4f;
    test::LogCapture log;
    EXPECT_EQ(h_.call("update_settings", args_with(s)), (test::CommandOutcome{true, "null"}));
    EXPECT_EQ(h_.held(), s);
    EXPECT_EQ(file(), saved(s));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log.matching("Connection settings changed").empty());
    EXPECT_EQ(
        log.matching("Settings saved to \"" + (config_.path() / "tallyvane-gui" / "settings.json").string() + "\"")
            .size(),
        1u)
        << log.joined();

    // Keys the page leaves out take their defaults.
    EXPECT_TRUE(h_.call("update_settings", R"({"settings":{"min_tier":"A","max_alerts":5,"audio_alerts":false}})").ok);
    RuntimeSettings expected;
    expected.min_tier = "A";
    expected.max_alerts = 5;
    expected.audio_alerts = false;
    EXPECT_EQ(h_.held(), expected);
    EXPECT_EQ(file(), saved(expected));
    // The address changed from the old one to none: the feeds are told.
    EXPECT_EQ(sent().size(), 3u);
}

TEST_F(SettingsCommands, AConnectionChangeReachesTheThreeFeedsInOrder) {
    struct Case {
        const char* name;
        void (*change)(RuntimeSettings&);
        std::vector<std::string> sent;
        std::string logged;
    };
    const Case cases[] = {
        {"new address",
         [](RuntimeSettings& s) { s.api_url = "https://new.example/"; },
         {"alert wss://new.example/api/ws/alerts|none|ws|quic://127.0.0.1:4433",
          "pattern wss://new.example/api/ws/patterns|none", "news wss://new.example/api/ws/news|none"},
         "(ws: wss://new.example/api/ws/alerts)"},
        {"QUIC",
         [](RuntimeSettings& s) {
             s.api_url = "https://new.example/";
             s.protocol = "quic";
             s.quic_url = "quic://q.example:4433";
         },
         {"alert wss://new.example/api/ws/alerts|none|quic|quic://q.example:4433",
          "pattern wss://new.example/api/ws/patterns|none", "news wss://new.example/api/ws/news|none"},
         "(quic: quic://q.example:4433)"},
        {"QUIC in capitals is not QUIC",
         [](RuntimeSettings& s) { s.protocol = "QUIC"; },
         {"alert wss://new.example/api/ws/alerts|none|QUIC|quic://q.example:4433",
          "pattern wss://new.example/api/ws/patterns|none", "news wss://new.example/api/ws/news|none"},
         "(QUIC: wss://new.example/api/ws/alerts)"},
        {"a key where there was none",
         [](RuntimeSettings& s) { s.api_key = "k1"; },
         {"alert wss://new.example/api/ws/alerts|\"k1\"|QUIC|quic://q.example:4433",
          "pattern wss://new.example/api/ws/patterns|\"k1\"", "news wss://new.example/api/ws/news|\"k1\""},
         "(QUIC: wss://new.example/api/ws/alerts)"},
        {"an empty address",
         [](RuntimeSettings& s) {
             s.api_url = "";
             s.protocol = "ws";
         },
         {"alert /api/ws/alerts|\"k1\"|ws|quic://q.example:4433", "pattern /api/ws/patterns|\"k1\"",
          "news /api/ws/news|\"k1\""},
         "(ws: /api/ws/alerts)"},
        {"a password in the address",
         [](RuntimeSettings& s) { s.api_url = "http://u:hunter2@h.example"; },
         {"alert ws://u:hunter2@h.example/api/ws/alerts|\"k1\"|ws|quic://q.example:4433",
          "pattern ws://u:hunter2@h.example/api/ws/patterns|\"k1\"",
          "news ws://u:hunter2@h.example/api/ws/news|\"k1\""},
         "(ws: ws://***@h.example/api/ws/alerts)"},
    };
    RuntimeSettings s = initial();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(s);
        test::LogCapture log;
        EXPECT_EQ(h_.call("update_settings", args_with(s)), (test::CommandOutcome{true, "null"}));
        EXPECT_EQ(sent(), c.sent);
        const auto lines = log.matching("Connection settings changed, triggering reconnection ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        EXPECT_EQ(log.joined().find("hunter2"), std::string::npos);
        EXPECT_EQ(file(), saved(s));
        // The file never holds the key.
        EXPECT_NE(file().find("\"api_key\": null"), std::string::npos);
    }
    // The same values again: nothing to tell.
    EXPECT_TRUE(h_.call("update_settings", args_with(s)).ok);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SettingsCommands, TheKeyGoesToTheSecretStoreAndAnEmptyKeyDeletesIt) {
    // Each key change also restarts the feeds; sent() reads their messages.
    RuntimeSettings s = initial();
    s.api_key = "first-key";
    EXPECT_TRUE(h_.call("update_settings", args_with(s)).ok);
    EXPECT_EQ(stored_keys(), (std::vector<std::string>{"first-key"}));
    EXPECT_EQ(sent().size(), 3u);
    s.api_key = "second-key";
    EXPECT_TRUE(h_.call("update_settings", args_with(s)).ok);
    EXPECT_EQ(stored_keys(), (std::vector<std::string>{"second-key"}));
    EXPECT_EQ(sent().size(), 3u);
    for (std::optional<std::string> none : {std::optional<std::string>(""), std::optional<std::string>()}) {
        s.api_key = none;
        EXPECT_EQ(h_.call("update_settings", args_with(s)), (test::CommandOutcome{true, "null"}));
        EXPECT_TRUE(stored_keys().empty());
        EXPECT_EQ(h_.held().api_key, none);
        // From a key to "" and from "" to none are both changes.
        EXPECT_EQ(sent().size(), 3u);
    }
}

// Deleting the stored key is the user's act: only a save that removes a key
// this run held deletes the item. A run that never read the key (the store
// did not answer at start, or the start took the built-in settings) holds
// none, and its saves of the other settings leave the stored key alone.
TEST_F(SettingsCommands, OnlyRemovingAHeldKeyDeletesTheStoredOne) {
    keyring_set("stored-before-7");
    RuntimeSettings s = initial();  // held without a key
    for (std::optional<std::string> none : {std::optional<std::string>(), std::optional<std::string>("")}) {
        s.show_tier_b = !s.show_tier_b;  // a filter click
        s.api_key = none;
        EXPECT_EQ(h_.call("update_settings", args_with(s)), (test::CommandOutcome{true, "null"}));
        EXPECT_EQ(stored_keys(), (std::vector<std::string>{"stored-before-7"}));
        EXPECT_EQ(file(), saved(s));
    }
    (void)sent();

    // A key this run held, emptied in the dialog and saved, is deleted.
    s.api_key = "typed-this-run";
    EXPECT_TRUE(h_.call("update_settings", args_with(s)).ok);
    EXPECT_EQ(stored_keys(), (std::vector<std::string>{"typed-this-run"}));
    EXPECT_EQ(sent().size(), 3u);
    s.api_key = "";
    EXPECT_TRUE(h_.call("update_settings", args_with(s)).ok);
    EXPECT_TRUE(stored_keys().empty());
    EXPECT_EQ(sent().size(), 3u);
}

TEST_F(SettingsCommands, InvalidSettingsChangeNothing) {
    EXPECT_TRUE(h_.call("update_settings", args_with(initial())).ok);
    const std::string before = file();
    struct Case {
        std::string args;
        std::string error;
    };
    const std::string prefix = "invalid args `settings` for command `update_settings`: ";
    const Case cases[] = {
        {"{}", prefix + "command update_settings missing required key settings"},
        {R"({"settings":null})", prefix + "invalid type: null, expected struct RuntimeSettings"},
        {R"({"settings":{"max_alerts":5,"audio_alerts":true,"api_url":"http://x"}})",
         prefix + "missing field `min_tier`"},
        {R"({"settings":{"min_tier":"A","max_alerts":-1,"audio_alerts":true}})",
         prefix + "invalid value: integer `-1`, expected usize"},
        {R"({"settings":{"min_tier":"A","max_alerts":1,"audio_alerts":true,"sound_volume":256}})",
         prefix + "invalid value: integer `256`, expected u8"},
        {R"({"settings":{"min_tier":"A","max_alerts":1,"audio_alerts":"yes"}})",
         prefix + "invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(h_.call("update_settings", c.args), (test::CommandOutcome{false, c.error}));
        EXPECT_EQ(h_.held(), initial());
        EXPECT_EQ(file(), before);
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(SettingsCommands, AFailedSaveKeepsTheNewRecordAndTellsNoFeed) {
    // The application folder cannot be made: a file stands in its place.
    test::write_file(config_.path() / "tallyvane-gui", "not a folder");
    RuntimeSettings s = initial();
    s.api_url = "http://new.example";
    auto out = h_.call("update_settings", args_with(s));
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.text.find("(os error "), std::string::npos) << out.text;
    EXPECT_EQ(h_.held(), s);
    EXPECT_TRUE(sent().empty());
    // The same values again find nothing changed.
    std::filesystem::remove(config_.path() / "tallyvane-gui");
    EXPECT_TRUE(h_.call("update_settings", args_with(s)).ok);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SettingsCommands, AnEndedAlertFeedIsChannelClosed) {
    h_.receivers.reconnect_rx.close();
    RuntimeSettings s = initial();
    s.api_url = "http://new.example";
    EXPECT_EQ(h_.call("update_settings", args_with(s)), (test::CommandOutcome{false, "channel closed"}));
    // Saved all the same; the other two feeds are not told.
    EXPECT_EQ(h_.held(), s);
    EXPECT_EQ(file(), saved(s));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(h_.call("reconnect"), (test::CommandOutcome{false, "channel closed"}));
    EXPECT_TRUE(sent().empty());
}

TEST_F(SettingsCommands, OverlappingSavesEndWithOneCallsValuesEverywhere) {
    // The page saves on every filter click; here twenty saves overlap, each
    // with its own key and filter, and the secret store's round trips give
    // them every chance to interleave.
    // The feeds read their messages meanwhile.
    std::jthread feeds([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            while (h_.receivers.reconnect_rx.try_recv() || h_.receivers.pattern_reconnect_rx.try_recv() ||
                   h_.receivers.news_reconnect_rx.try_recv()) {
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::future<test::CommandOutcome>> calls;
    for (int i = 0; i < 20; ++i) {
        RuntimeSettings s = initial();
        s.api_key = "key-" + std::to_string(i);
        s.max_float_filter = i;
        calls.push_back(
            std::async(std::launch::async, [this, args = args_with(s)] { return h_.call("update_settings", args); }));
    }
    for (auto& c : calls) EXPECT_TRUE(c.get().ok);
    const RuntimeSettings held = h_.held();
    auto from_file = RuntimeSettings::from_json_text(file());
    ASSERT_TRUE(from_file) << from_file.error();
    EXPECT_EQ(from_file->max_float_filter, held.max_float_filter);
    EXPECT_EQ(held.api_key, "key-" + std::to_string(held.max_float_filter));
    EXPECT_EQ(stored_keys(), (std::vector<std::string>{*held.api_key}));
}

TEST_F(SettingsCommands, ASecondChangeWaitsUntilTheFeedsTookTheFirst) {
    RuntimeSettings s = initial();
    s.api_url = "http://first.example";
    EXPECT_TRUE(h_.call("update_settings", args_with(s)).ok);  // the alert feed has not read it yet
    s.api_url = "http://second.example";
    auto second =
        std::async(std::launch::async, [this, args = args_with(s)] { return h_.call("update_settings", args); });
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    auto first = h_.receivers.reconnect_rx.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ws_url, "ws://first.example/api/ws/alerts");
    // The pattern and news feeds still hold the first one: the second waits for them too.
    auto pattern = h_.receivers.pattern_reconnect_rx.try_recv();
    auto news = h_.receivers.news_reconnect_rx.try_recv();
    ASSERT_TRUE(pattern && news);
    EXPECT_EQ(second.get(), (test::CommandOutcome{true, "null"}));
    EXPECT_EQ(sent(), (std::vector<std::string>{"alert ws://second.example/api/ws/alerts|none|ws|quic://127.0.0.1:4433",
                                                "pattern ws://second.example/api/ws/patterns|none",
                                                "news ws://second.example/api/ws/news|none"}));
}

TEST_F(SettingsCommands, ReconnectSendsTheHeldConfigurationEveryTime) {
    {
        auto held = rt::block_on(h_.state->settings->write());
        held->api_key = "k";
    }
    for (int i = 0; i < 2; ++i) {
        test::LogCapture log;
        EXPECT_EQ(h_.call("reconnect"), (test::CommandOutcome{true, "null"}));
        EXPECT_EQ(sent(),
                  (std::vector<std::string>{"alert ws://old.example:8080/api/ws/alerts|\"k\"|ws|quic://127.0.0.1:4433",
                                            "pattern ws://old.example:8080/api/ws/patterns|\"k\"",
                                            "news ws://old.example:8080/api/ws/news|\"k\""}));
        EXPECT_EQ(log.matching("Manual reconnect requested (all consumers)").size(), 1u);
    }
    // Nothing was saved.
    EXPECT_EQ(file(), "");
}

TEST_F(SettingsCommands, ASaveWaitsWhileReconnectHandsOverThePatternAndNewsAddresses) {
    // The pattern feed still holds an unread configuration, so reconnect
    // waits in its hand-over with the read lock held.
    WsReconnectConfig unread{"ws://unread.example/api/ws/patterns", std::nullopt};
    ASSERT_TRUE(rt::block_on(h_.state->pattern_reconnect_tx.send(std::move(unread))));
    auto reconnect = std::async(std::launch::async, [this] { return h_.call("reconnect"); });
    ASSERT_TRUE(test::wait_until([&] { return h_.receivers.reconnect_rx.try_recv().has_value(); }));
    RuntimeSettings s = initial();
    s.show_tier_c = false;
    auto save =
        std::async(std::launch::async, [this, args = args_with(s)] { return h_.call("update_settings", args); });
    EXPECT_EQ(save.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(file(), "");
    // The feed reads its configuration: reconnect finishes, then the save.
    EXPECT_EQ(h_.receivers.pattern_reconnect_rx.try_recv()->url, "ws://unread.example/api/ws/patterns");
    EXPECT_EQ(reconnect.get(), (test::CommandOutcome{true, "null"}));
    EXPECT_EQ(save.get(), (test::CommandOutcome{true, "null"}));
    EXPECT_EQ(file(), saved(s));
    EXPECT_EQ(sent(), (std::vector<std::string>{"pattern ws://old.example:8080/api/ws/patterns|none",
                                                "news ws://old.example:8080/api/ws/news|none"}));
}

}  // namespace
}  // namespace tallyvane
