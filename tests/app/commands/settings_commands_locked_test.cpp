// update_settings against a secret store that came back locked (the keyring
// daemon started again without its password, as the session bus does after
// it died) and against one that does not answer at all (its process paused),
// on a session bus and gnome-keyring of the program's own: the process keeps
// its D-Bus session connection once made, so every test here uses the one
// bus set before the first. A save that keeps the held key asks the store
// nothing; a save of a new key applies and writes everything else first,
// holds no save after it, answers within its wait and says what is true.
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/settings/secret_store.hpp"
#include "app/settings/settings.hpp"
#include "tests/support/command_runner.hpp"
#include "tests/support/private_bus.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/wait.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

const std::string kItem = "service " + std::string(kKeyringService) + " username api-key target default";
const std::string kDismissed =
    "The API key could not be stored in the secret store (Couldn't access platform secure storage: Secret Service: "
    "unlock prompt was dismissed); it is used until the program ends, and the secret store keeps the key it held "
    "before";
const std::string kNoAnswerYet =
    "The API key could not be stored in the secret store yet (it did not answer within 5 seconds, and may be "
    "waiting to be unlocked); it is used until the program ends, and the secret store keeps the key it held before "
    "unless it takes this one when it answers";
// Far beyond the store's wait of 5 s: a call that takes this long waits for
// the store without end.
constexpr auto kHung = 30s;

class UpdateSettingsWithALockedOrSilentStore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        bus_ = new test::PrivateBus(dir_->path());
        ASSERT_TRUE(bus_->running());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete bus_;
        delete dir_;
    }

    // The store holds key, and the keyring runs as how says.
    void store_then_restart(const std::string& key, test::PrivateBus::Keyring how) {
        ASSERT_TRUE(bus_->stop_keyring());
        ASSERT_TRUE(bus_->start_keyring());
        (void)bus_->secret_tool("clear " + kItem);
        (void)bus_->secret_tool("store --label=earlier " + kItem, key);
        ASSERT_EQ(bus_->secret_tool("lookup " + kItem), key);
        ASSERT_TRUE(bus_->stop_keyring());
        ASSERT_TRUE(bus_->start_keyring(how));
    }
    // What the store holds, read with the keyring unlocked again.
    std::string stored_key_after_unlock() {
        EXPECT_TRUE(bus_->stop_keyring());
        EXPECT_TRUE(bus_->start_keyring());
        return bus_->secret_tool("lookup " + kItem);
    }

    // A save as the page sends it, on a thread of its own, with the feeds'
    // configurations taken as they come.
    std::future<test::CommandOutcome> save_async(const RuntimeSettings& s) {
        return std::async(std::launch::async, [this, args = R"({"settings":)" + s.to_json() + "}"] {
            return h_.call("update_settings", args);
        });
    }
    test::CommandOutcome save(const RuntimeSettings& s) {
        auto call = save_async(s);
        while (call.wait_for(10ms) != std::future_status::ready) drain();
        drain();
        return call.get();
    }
    void drain() {
        while (h_.receivers.reconnect_rx.try_recv()) {
        }
        while (h_.receivers.pattern_reconnect_rx.try_recv()) {
        }
        while (h_.receivers.news_reconnect_rx.try_recv()) {
        }
    }
    std::string file() const { return test::read_file(config_.path() / "tallyvane-gui" / "settings.json"); }
    static std::string file_form(RuntimeSettings s) {
        s.api_key.reset();
        return s.to_json_indented();
    }
    static RuntimeSettings held_with(const std::string& key) {
        RuntimeSettings s;
        s.api_url = "http://127.0.0.1:9";
        s.api_key = key;
        return s;
    }

    static inline test::TempDir* dir_ = nullptr;
    static inline test::PrivateBus* bus_ = nullptr;
    test::TempDir config_;
    test::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
    test::StateHarness h_{held_with("K1-held-key"), config_.path() / "alert_cache.json"};
};

// The keyring came back locked while the program ran. Filter clicks and pane
// drags keep the held key and never reach the store, so no prompt comes; a
// new key is used and saved with everything else, and the dismissed prompt
// is told as it is: the new key was not stored, the stored one stays.
TEST_F(UpdateSettingsWithALockedOrSilentStore, ALockedStoreIsAskedOnlyForANewKey) {
    store_then_restart("K1-held-key", test::PrivateBus::Keyring::Locked);
    RuntimeSettings s = held_with("K1-held-key");
    s.show_tier_b = false;  // a filter click
    EXPECT_EQ(save(s), (test::CommandOutcome{true, "null"}));
    s.bottom_panes_height = 260;  // a pane drag
    EXPECT_EQ(save(s), (test::CommandOutcome{true, "null"}));
    EXPECT_EQ(bus_->keyring_prompts(), 0);
    EXPECT_EQ(file(), file_form(s));

    s.api_key = "K2-typed-key";
    s.max_alerts = 2500;
    EXPECT_EQ(save(s), (test::CommandOutcome{false, kDismissed}));
    EXPECT_GE(bus_->keyring_prompts(), 1);
    EXPECT_EQ(h_.held(), s);
    EXPECT_EQ(file(), file_form(s));
    // The key that was not stored is held; the saves that keep it ask nothing.
    const int prompts = bus_->keyring_prompts();
    s.show_tier_c = false;
    EXPECT_EQ(save(s), (test::CommandOutcome{true, "null"}));
    EXPECT_EQ(bus_->keyring_prompts(), prompts);
    EXPECT_EQ(stored_key_after_unlock(), "K1-held-key");
}

// The store does not answer (its process is paused). A save of a new key
// applies and writes the record, answers once its wait is over with what is
// true then, and the saves after it go through at once. The writes of the
// key are done in order once the store answers again: the store ends with
// the last key saved.
TEST_F(UpdateSettingsWithALockedOrSilentStore, ASaveOfANewKeyAnswersWithinItsWaitAndHoldsNoOtherSave) {
    store_then_restart("K1-held-key", test::PrivateBus::Keyring::Unlocked);
    RuntimeSettings s = held_with("K1-held-key");
    bus_->pause_keyring();

    s.api_key = "K2-typed-key";
    s.max_alerts = 2500;
    auto first = save_async(s);
    // The record is applied and the file written while the store is asked.
    ASSERT_TRUE(test::wait_until([&] { return file() == file_form(s); }));
    EXPECT_EQ(h_.held(), s);
    // A filter click meanwhile is not held behind it.
    RuntimeSettings click = s;
    click.show_tier_a = false;
    auto second = save_async(click);
    ASSERT_EQ(second.wait_for(kHung), std::future_status::ready);
    EXPECT_EQ(second.get(), (test::CommandOutcome{true, "null"}));
    EXPECT_EQ(file(), file_form(click));
    drain();
    ASSERT_EQ(first.wait_for(kHung), std::future_status::ready);
    EXPECT_EQ(first.get(), (test::CommandOutcome{false, kNoAnswerYet}));

    // A third key while the store still does not answer waits its turn.
    RuntimeSettings third = click;
    third.api_key = "K3-typed-key";
    auto later = save_async(third);
    ASSERT_EQ(later.wait_for(kHung), std::future_status::ready);
    EXPECT_EQ(later.get(), (test::CommandOutcome{false, kNoAnswerYet}));
    EXPECT_EQ(h_.held(), third);

    bus_->resume_keyring();
    EXPECT_TRUE(test::wait_until([&] { return bus_->secret_tool("lookup " + kItem) == "K3-typed-key"; }, 60s));
    EXPECT_EQ(keyring_get(), std::optional<std::string>("K3-typed-key"));
}

}  // namespace
}  // namespace tallyvane
