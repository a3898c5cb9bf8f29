// Helpers for tests against the session's Secret Service (a gnome-keyring in
// the private D-Bus session of scripts/with-session.sh).
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tallyvane::test {

// True when DBUS_SESSION_BUS_ADDRESS is set; tests that need the keyring
// skip only when it is not.
bool session_bus_set();

// Runs a shell command, returns its standard output; exit status in *status.
std::string run_command(const std::string& command, int* status = nullptr);

// One item as `secret-tool search --all` shows it.
struct KeyringItem {
    std::string label;
    std::string secret;
    std::map<std::string, std::string> attributes;
};

// The items whose attribute name has the given value, as another client
// (secret-tool) sees them.
std::vector<KeyringItem> keyring_search(const std::string& name, const std::string& value);

// Removes every item whose attribute name has the given value.
void keyring_clear(const std::string& name, const std::string& value);

// The program's API-key item (its "service" attribute), removed by the tests.
void clear_api_key_items();

// A fixture for tests of the session's one API-key item: skipped without a
// session bus; no such item before the test or after it.
template <class Base = ::testing::Test>
class WithApiKeyItem : public Base {
protected:
    void SetUp() override {
        if (!session_bus_set()) GTEST_SKIP() << "no D-Bus session bus (run under scripts/with-session.sh)";
        clear_api_key_items();
    }
    void TearDown() override {
        if (session_bus_set()) clear_api_key_items();
    }
};

}  // namespace tallyvane::test
