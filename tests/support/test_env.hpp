// Small helpers shared by the tests: temporary directories, environment
// overrides, captured log lines and whole-file reads and writes.
#pragma once

#include <chrono>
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

// Path of the source tree (set by CTest), for fixtures.
std::filesystem::path source_dir();

}  // namespace tallyvane::test
