// A D-Bus session bus of a test's own, for the secret store's cases that the
// session's shared keyring cannot show: a bus on which no Secret Service
// answers (nothing is started on demand: the bus has no service folders),
// and a gnome-keyring that is started on it and stopped again, its login
// keyring kept in the bus's folder between runs. Started again without its
// password, the keyring comes back locked, as when the session bus starts a
// keyring daemon that died: no prompter answers on this bus, so every
// unlock prompt is dismissed at once, and the keyring's log counts them.
//
//     test::PrivateBus bus(dir.path());
//     program_env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
//     bus.start_keyring();
//     bus.secret_tool("lookup service quillmere-tallyvane-gui");
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tallyvane::test {

class PrivateBus {
public:
    // Starts dbus-daemon with its socket and state in dir.
    explicit PrivateBus(std::filesystem::path dir);
    // Stops the keyring and the bus.
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const;
    std::string address() const;

    // Starts gnome-keyring's Secret Service on this bus, its login keyring
    // unlocked (made at the first start); true once it answers on the bus.
    // Locked: the login keyring (made unlocked before) stays locked.
    enum class Keyring { Unlocked, Locked };
    bool start_keyring(Keyring how = Keyring::Unlocked);
    // Stops the keyring's process (SIGSTOP) and lets it go on (SIGCONT): a
    // store that does not answer, for as long as it is paused.
    void pause_keyring();
    void resume_keyring();
    // The unlock prompts the keyring was asked for since it started (each
    // writes "couldn't create system prompt" to its log here).
    int keyring_prompts() const;
    // Ends the keyring; true once its name has left the bus.
    bool stop_keyring();

    // Runs secret-tool with these arguments (shell words) on this bus, input
    // on its standard input; returns its standard output and error.
    std::string secret_tool(const std::string& args, const std::string& input = "") const;

private:
    bool secrets_owned() const;

    std::filesystem::path dir_;
    std::filesystem::path socket_;
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
};

}  // namespace tallyvane::test
