// Small helpers shared by the tests: temporary directories, environment
// overrides, captured log lines and whole-file reads and writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace tallyvane::test {

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullptr) an environment variable for the object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();

private:
    std::string name_;
    std::string old_;
    bool had_old_ = false;
};

// Collects formatted log lines (without colour codes) while installed.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    // Lines whose message part contains needle.
    std::vector<std::string> matching(const std::string& needle) const;
    std::string joined() const;
    // Lines that hold a line break, a carriage return or an escape character
    // inside them, or that begin with a forged time stamp ("2099-"): text
    // from outside that reached the log unescaped.
    std::vector<std::string> unescaped() const;

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
};

// What the log says of one flooded place: its lines that were written and
// the numbers of its count lines ("Suppressed N more lines like \"<like>\"").
struct FloodTally {
    std::size_t written = 0;
    std::vector<std::uint64_t> counts;
    // The lines held back, all counts together.
    std::uint64_t held() const;
};
// Tallies log lines from index from on: a line ending in the count of like
// after head counts N held back; else a line holding head + prefix counts as
// written.
FloodTally flood_tally(const std::vector<std::string>& lines, const std::string& head, const std::string& prefix,
                       const std::string& like, std::size_t from = 0);
// The same over the lines of a whole log text.
FloodTally flood_tally(const std::string& log, const std::string& head, const std::string& prefix,
                       const std::string& like);

// The whole contents of a file, as bytes ("" when it cannot be read).
std::string read_file(const std::filesystem::path& p);
// Replaces the file with text, creating its parent directories.
void write_file(const std::filesystem::path& p, const std::string& text);

// The message of a reader's error text without its " at line L column C"
// tail; "<no position> " and the whole text when the tail is missing.
std::string message_of(const std::string& error);

// Runs body in a child process that is killed when it takes longer than
// limit; true when body returned true in time. For calls that, when broken,
// block for ever (opening a FIFO) or read without end (/dev/zero): the fault
// then fails the test instead of hanging the suite or filling the memory.
// body reports its own mismatches (on standard error).
bool finishes_in_child(const std::function<bool()>& body, std::chrono::seconds limit = std::chrono::seconds(5));

// The descriptors of this process that are sockets connected to port on
// 127.0.0.1 or ::1: the client ends of the connections (TCP, or connected
// UDP) to a loopback server of the test.
std::vector<int> sockets_connected_to(std::uint16_t port);
// True when the descriptor is close-on-exec.
bool is_close_on_exec(int fd);
// The value of an integer socket option, or -1 when it cannot be read.
int socket_option(int fd, int level, int name);

// A line for a fake program written as a shell script: it writes the
// descriptors the script's shell holds, one a line as "NUMBER TARGET", into
// the file named by $FAKE_OPENER_FDS (nothing when the variable is unset).
// The listing is made and written by a child of the shell, with no
// redirection in the shell, so it shows what the shell was given.
inline constexpr const char* kRecordDescriptorsLine =
    "[ -z \"$FAKE_OPENER_FDS\" ] || PATH=/usr/bin:/bin find /proc/$$/fd -mindepth 1 -maxdepth 1 "
    "-fprintf \"$FAKE_OPENER_FDS\" '%f %l\\n'\n";
// The lines of such a listing for descriptors other than standard input,
// output and error and the script itself (which its shell holds open to
// read it): descriptors the script was given beyond the standard three.
std::vector<std::string> inherited_descriptors(const std::string& listing, const std::filesystem::path& script);

// Sets or clears IFF_UP on the loopback device of this process's network
// namespace (for tests that run in a namespace of their own, as root).
bool set_loopback_up(bool up);

// Path of the source tree (set by CTest), for fixtures.
std::filesystem::path source_dir();

}  // namespace tallyvane::test
