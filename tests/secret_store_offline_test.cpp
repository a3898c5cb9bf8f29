// The API-key item when no Secret Service answers. A program of its own: the
// process keeps its D-Bus session connection once made, so these cases must
// run before anything here reaches a working bus.
#include <csignal>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/secret_store.hpp"
#include "tests/support/test_env.hpp"

// Passed to posix_spawnp so the daemon inherits this process's environment.
extern char** environ;

namespace tallyvane {
namespace {

// A D-Bus session daemon of our own that serves no Secret Service and
// starts none on demand (no service directories).
class BareBus {
public:
    // Writes a bus configuration that listens on a socket inside dir, then starts dbus-daemon in
    // the foreground with it.
    explicit BareBus(const std::filesystem::path& dir) {
        socket_ = dir / "bus";
        const auto config = dir / "bus.conf";
        // The configuration names no service directories, so the daemon can start nothing on
        // demand; its policy lets any client send anywhere and own any name.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << socket_.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        const std::string arg = "--config-file=" + config.string();
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(arg.c_str()),
                        const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"), nullptr};
        // On a failed spawn pid_ becomes -1, so running() reports false and the destructor signals
        // no process.
        if (::posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        // Polls up to 200 times at 10 ms, about two seconds, for the daemon to create its socket.
        for (int i = 0; i < 200 && pid_ > 0 && !std::filesystem::exists(socket_); ++i) ::usleep(10000);
    }
    // Waiting after SIGTERM reaps the daemon before the temporary folder holding its socket goes
    // away.
    ~BareBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Both a spawned daemon and its socket are needed to count as running.
    bool running() const { return pid_ > 0 && std::filesystem::exists(socket_); }
    std::string address() const { return "unix:path=" + socket_.string(); }

private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

// Two buses that cannot serve the item: a socket path nobody listens on, and the bare daemon
// above. Every operation must fail on both with the same message.
TEST(SecretStoreUnavailable, EveryOperationFailsAndTheStartUpReadWarns) {
    test::TempDir dir;
    BareBus bus(dir.path());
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
        // The session bus address is switched for this case only, before the entry is made.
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

        // keyring_set, keyring_delete and keyring_get return nothing, so their failures show only
        // in the log. Exactly one line is expected, the warning from the failed read; the set and
        // delete add none.
        test::LogCapture log;
        keyring_set("secret-key-1");
        keyring_delete();
        EXPECT_EQ(keyring_get(), std::nullopt);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << log.joined();
        EXPECT_NE(lines[0].find(" WARN tallyvane_gui: Failed to read API key from keyring: " + expected),
                  std::string::npos)
            << lines[0];
        // The secret itself must appear in no logged line.
        EXPECT_EQ(log.joined().find("secret-key-1"), std::string::npos);
    }
}

}  // namespace
}  // namespace tallyvane
