// Helpers for tests against the session's Secret Service (a gnome-keyring in
// the private D-Bus session of scripts/with-session.sh).
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings/secret_store.hpp"

namespace tallyvane::test {

// True when DBUS_SESSION_BUS_ADDRESS is set; tests that need the keyring
// skip only when it is not.
bool session_bus_set();

// Runs a shell command, returns its standard output; exit status in *status.
std::string run_command(const std::string& command, int* status = nullptr);
// The text as one word of a shell command, in single quotes.
std::string shell_quote(const std::string& s);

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

// A test fixture (on top of Base) for tests of the program's secret-store
// item: skipped without a session bus, and every item of the program's
// service removed before and after each test. Tests that use it share that
// one item, so their CTest entries hold the same resource lock.
template <class Base = ::testing::Test>
class WithKeyring : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        if (!session_bus_set()) GTEST_SKIP() << "no D-Bus session bus (run under scripts/with-session.sh)";
        keyring_clear("service", std::string(kKeyringService));
    }
    void TearDown() override {
        if (session_bus_set()) keyring_clear("service", std::string(kKeyringService));
        Base::TearDown();
    }
};

}  // namespace tallyvane::test
