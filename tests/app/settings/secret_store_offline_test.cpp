// The API-key item when no Secret Service answers. A program of its own: the
// process keeps its D-Bus session connection once made, so these cases must
// run before anything here reaches a working bus.
#include <string>

#include <gtest/gtest.h>

#include "app/settings/secret_store.hpp"
#include "app/settings/settings.hpp"
#include "tests/support/private_bus.hpp"
#include "tests/support/test_env.hpp"

namespace tallyvane {
namespace {

// Loading with a dead session bus: the file alone decides, and a key that
// only the file holds is kept rather than lost.
class LoadWithoutSecretStore : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv home{"HOME", dir.path().c_str()};
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "cfg").c_str()};
    test::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str()};
    std::filesystem::path file = dir.path() / "cfg" / "tallyvane-gui" / "settings.json";

    void write(const std::string& text) { test::write_file(file, text); }
};

TEST_F(LoadWithoutSecretStore, NoUsableFileDoesNotAskTheSecretStore) {
    {
        test::LogCapture log;
        EXPECT_EQ(RuntimeSettings::load(), std::nullopt);
        write("{\"max_alerts\": 1}");
        EXPECT_EQ(RuntimeSettings::load(), std::nullopt);
        // Only the file's own warning: the secret store was not asked.
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << log.joined();
        EXPECT_NE(lines[0].find(" WARN tallyvane_gui: Corrupt settings at "), std::string::npos) << lines[0];
    }

    // A usable file does ask it, and the failure shows as one warning.
    test::LogCapture log;
    write(R"({"min_tier": "A", "max_alerts": 5, "audio_alerts": true})");
    auto s = RuntimeSettings::load();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->api_key, std::nullopt);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << log.joined();
    EXPECT_NE(lines[0].find(" WARN tallyvane_gui: Failed to read API key from keyring: "), std::string::npos)
        << lines[0];
}

TEST_F(LoadWithoutSecretStore, RefusedLegacyKeyStaysInTheFileAndServesThisRun) {
    const std::string text = R"({"min_tier": "A", "max_alerts": 5, "audio_alerts": true, "api_key": "only-copy-42",)"
                             R"( "websocket_url": "wss://host.example/api/ws/alerts"})";
    write(text);
    test::LogCapture log;
    auto s = RuntimeSettings::load();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->api_key, std::optional<std::string>("only-copy-42"));
    EXPECT_EQ(s->api_url, std::optional<std::string>("https://host.example"));
    EXPECT_EQ(test::read_file(file), text);
    const auto warns = log.matching(" WARN ");
    ASSERT_EQ(warns.size(), 1u) << log.joined();
    EXPECT_NE(warns[0].find("tallyvane_gui: Failed to move the API key from the settings file into the keyring, "
                            "keeping it in the file: Platform secure storage failure: "),
              std::string::npos)
        << warns[0];
    EXPECT_EQ(log.joined().find("only-copy-42"), std::string::npos) << log.joined();
    EXPECT_TRUE(log.matching("Settings saved").empty()) << log.joined();
}

// Defined last: it reaches a live bus, which the process then keeps.
TEST(SecretStoreUnavailable, EveryOperationFailsAndTheStartUpReadWarns) {
    test::TempDir dir;
    test::PrivateBus bus(dir.path());
    ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";
    struct Case {
        const char* what;
        std::string address;
    } cases[] = {
        {"dead socket", "unix:path=" + (dir.path() / "nobody-listens").string()},
        {"bus without a Secret Service", bus.address()},
    };
    const std::string expected = "Platform secure storage failure: No DBus session or Secret Service provider found";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", c.address.c_str());
        auto entry = api_key_entry();  // made without contacting the service
        ASSERT_TRUE(entry.ok()) << entry.error();

        auto set = entry->set_secret("secret-key-1");
        ASSERT_FALSE(set.ok());
        EXPECT_EQ(set.error(), expected);
        auto got = entry->get_secret();
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), expected);
        auto del = entry->delete_item();
        ASSERT_FALSE(del.ok());
        EXPECT_EQ(del.error(), expected);
        EXPECT_FALSE(keyring_store("secret-key-1").ok());

        test::LogCapture log;
        keyring_set("secret-key-1");
        keyring_delete();
        EXPECT_EQ(keyring_get(), std::nullopt);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << log.joined();
        EXPECT_NE(lines[0].find(" WARN tallyvane_gui: Failed to read API key from keyring: " + expected),
                  std::string::npos)
            << lines[0];
        EXPECT_EQ(log.joined().find("secret-key-1"), std::string::npos);
    }
}

}  // namespace
}  // namespace tallyvane
