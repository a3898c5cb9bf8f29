// Linked into a test program (as one of its sources), this gives the program
// a Secret Service of its own for its whole run: a private session bus with
// a gnome-keyring on it, named in DBUS_SESSION_BUS_ADDRESS before the first
// test, and gone when the program ends. The API-key item is one per bus, so
// the programs under test elsewhere, which read and write the item of the
// test session's shared keyring, can never touch this program's item.
// Without a session bus (outside scripts/with-session.sh) it does nothing,
// and the keyring tests skip as before.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/keyring.hpp"
#include "tests/support/private_bus.hpp"

namespace tallyvane::test {
namespace {

class OwnKeyring {
public:
    OwnKeyring() {
        if (!session_bus_set()) return;
        char pattern[] = "/tmp/tallyvane-keyring.XXXXXX";
        if (!::mkdtemp(pattern)) return;
        dir_ = pattern;
        bus_ = std::make_unique<PrivateBus>(dir_);
        if (!bus_->running() || !bus_->start_keyring()) {
            std::fprintf(stderr, "no Secret Service of the test's own could be started\n");
            std::abort();
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    }
    ~OwnKeyring() {
        bus_.reset();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path dir_;
    std::unique_ptr<PrivateBus> bus_;
};

const OwnKeyring own_keyring;

}  // namespace
}  // namespace tallyvane::test
