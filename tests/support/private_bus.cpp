/*
 * Runs a private dbus-daemon and, when asked, a gnome-keyring-daemon as child processes, both
 * keeping their files under the given folder. The constructor writes a session-bus config that
 * listens on a socket there, then spawns the daemon and waits for the socket to appear.
 * start_keyring spawns the keyring with its home, runtime folder and bus pointed into that folder,
 * then waits until org.freedesktop.secrets has an owner. secrets_owned and secret_tool reach this
 * bus by running command lines with DBUS_SESSION_BUS_ADDRESS set to address(). The destructor
 * resumes and ends the keyring before the bus.
 */
#include "tests/support/private_bus.hpp"

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/keyring.hpp"

// Passed to posix_spawnp so dbus-daemon inherits the test's environment; start_keyring copies it
// with four entries replaced.
extern char** environ;

namespace tallyvane::test {
namespace {

void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Reset so a second stop does nothing, which lets the destructor run after stop_keyring has
    // already ended the process.
    pid = -1;
}

template <class Done>
bool poll_until(Done done) {
    // Checks every 10 ms up to 500 times (about 5 s), plus one last check; returns whether done
    // became true.
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        ::usleep(10000);
    }
    return done();
}

}  // namespace

// socket_ can be built from dir_ because dir_ is declared first and so is set first.
PrivateBus::PrivateBus(std::filesystem::path dir) : dir_(std::move(dir)), socket_(dir_ / "bus") {
    const auto config = dir_ / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << socket_.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    const std::string arg = "--config-file=" + config.string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(arg.c_str()), const_cast<char*>("--nofork"),
                    const_cast<char*>("--nopidfile"), nullptr};
    // On spawn failure bus_pid_ stays -1, so running() is false. The wait for the socket has no
    // timeout check here; running() tests the socket again.
    if (::posix_spawnp(&bus_pid_, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) bus_pid_ = -1;
    if (bus_pid_ > 0) poll_until([&] { return std::filesystem::exists(socket_); });
}

PrivateBus::~PrivateBus() {
    // A stopped process leaves SIGTERM pending, so it is continued first; otherwise waitpid in
    // stop would not return.
    if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGCONT);
    stop(keyring_pid_);
    stop(bus_pid_);
}

bool PrivateBus::running() const { return bus_pid_ > 0 && std::filesystem::exists(socket_); }

std::string PrivateBus::address() const { return "unix:path=" + socket_.string(); }

bool PrivateBus::secrets_owned() const {
    const std::string out = run_command("DBUS_SESSION_BUS_ADDRESS=" + shell_quote(address()) +
                                        " dbus-send --print-reply --dest=org.freedesktop.DBus / "
                                        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null");
    // Any failure, such as no reply or error text sent to /dev/null, leaves no "boolean true" and
    // gives false.
    return out.find("boolean true") != std::string::npos;
}

bool PrivateBus::start_keyring(Keyring how) {
    // A second call spawns nothing and only reports whether the running keyring answers.
    if (keyring_pid_ > 0) return secrets_owned();
    const auto home = dir_ / "keyring-home";
    const auto runtime = dir_ / "keyring-run";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const auto password = dir_ / "keyring-password";
    std::ofstream(password) << "test-pass";

    // The test's environment, but for the keyring's own folders and bus.
    auto replaced = [](const std::string& entry) {
        // Drops the test's own entries with these prefixes, so each variable appears once, with
        // this bus's value.
        for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS="})
            if (entry.rfind(name, 0) == 0) return true;
        return false;
    };
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (!replaced(*e)) env_text.emplace_back(*e);
    env_text.push_back("HOME=" + home.string());
    env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env_text.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    env_text.push_back("DBUS_SESSION_BUS_ADDRESS=" + address());
    std::vector<char*> envp;
    // envp points into env_text's strings, so env_text must live until posix_spawnp returns.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    // --unlock reads the login keyring's password from standard input.
    const auto log = dir_ / "keyring.log";
    // The log is started fresh, so keyring_prompts counts only the prompts of the current start.
    std::filesystem::remove(log);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Locked gets /dev/null on standard input and no --unlock; standard output is discarded and
    // standard error goes to the log.
    posix_spawn_file_actions_addopen(&actions, 0, how == Keyring::Unlocked ? password.c_str() : "/dev/null", O_RDONLY,
                                     0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground")};
    if (how == Keyring::Unlocked) argv.push_back(const_cast<char*>("--unlock"));
    argv.push_back(const_cast<char*>("--components=secrets"));
    argv.push_back(nullptr);
    if (::posix_spawnp(&keyring_pid_, "gnome-keyring-daemon", &actions, nullptr, argv.data(), envp.data()) != 0)
        keyring_pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // True only if the spawn succeeded and the name got an owner within the poll window.
    return keyring_pid_ > 0 && poll_until([&] { return secrets_owned(); });
}

bool PrivateBus::stop_keyring() {
    // Continued first so a paused keyring can act on SIGTERM.
    resume_keyring();
    stop(keyring_pid_);
    // Also true when no keyring was running and the name has no owner.
    return poll_until([&] { return !secrets_owned(); });
}

void PrivateBus::pause_keyring() {
    if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGSTOP);
}

void PrivateBus::resume_keyring() {
    if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGCONT);
}

int PrivateBus::keyring_prompts() const {
    std::ifstream in(dir_ / "keyring.log");
    int prompts = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("couldn't create system prompt") != std::string::npos) ++prompts;
    return prompts;
}

std::string PrivateBus::secret_tool(const std::string& args, const std::string& input) const {
    // printf %s writes the input as is, with no added newline and no % expansion. args go in
    // unquoted, so the caller quotes them.
    return run_command("printf %s " + shell_quote(input) + " | DBUS_SESSION_BUS_ADDRESS=" + shell_quote(address()) +
                       " secret-tool " + args + " 2>&1");
}

}  // namespace tallyvane::test
