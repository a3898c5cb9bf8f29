/*
 * Implements the shared test helpers: scope-bound owners of a temporary directory and an
 * environment variable, an spdlog sink that keeps formatted lines, tallies of flood-suppression
 * log lines, and probes of this process's descriptors and loopback device. LogCapture installs one
 * shared Sink into the logger, which writes from any thread, while the read methods copy its lines
 * under a separate mutex. Each LogCapture reader works on a fresh copy from lines(), so it never
 * holds the lock while filtering. Most probes report failure through false, -1 or an empty result
 * rather than by throwing.
 */
#include "tests/support/test_env.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <random>
#include <regex>

#include <arpa/inet.h>
#include <net/if.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log.hpp"

namespace tallyvane::test {

TempDir::TempDir() {
    // The random number only names the directory; create_directory returns false when that name
    // already exists, so a collision just tries another number, while other filesystem errors
    // throw.
    std::random_device rd;
    for (;;) {
        auto p = std::filesystem::temp_directory_path() / ("tallyvane-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(p)) {
            path_ = p;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    // The previous value is copied now, because the string getenv points to may be overwritten by
    // the setenv below.
    if (const char* old = std::getenv(name_.c_str())) {
        had_old_ = true;
        old_ = old;
    }
    if (value) ::setenv(name_.c_str(), value, 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    // Restores the saved value, or removes the variable when none existed before, so a variable
    // that was unset stays unset.
    if (had_old_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
}

// base_sink already serialises sink_it_ with its own mutex; read_mu also guards lines so that
// lines() can copy them from another thread while logging goes on.
struct LogCapture::Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> lines;
    mutable std::mutex read_mu;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        // The line endings the formatter appends are dropped, so any line break left inside a
        // stored line came from the message itself, which is what unescaped() looks for.
        std::string line(buf.data(), buf.size());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::lock_guard lock(read_mu);
        lines.push_back(std::move(line));
    }
    // Lines are stored at once, so flushing has nothing to do.
    void flush_() override {}
};

// The capture starts at construction; the destructor switches logging to standard output.
LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { log::set_sink(sink_); }

LogCapture::~LogCapture() { log::install_stdout(); }

// A copy is taken under the lock, so callers iterate without holding it.
std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(sink_->read_mu);
    return sink_->lines;
}

// The needle is searched in the whole formatted line, the pattern's prefix included.
std::vector<std::string> LogCapture::matching(const std::string& needle) const {
    std::vector<std::string> out;
    for (auto& l : lines())
        if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
}

std::string LogCapture::joined() const {
    std::string out;
    for (auto& l : lines()) out += l + "\n";
    return out;
}

// rfind with position 0 can only match at the start, so this is a starts-with test for the forged
// year.
std::vector<std::string> LogCapture::unescaped() const {
    std::vector<std::string> out;
    for (auto& l : lines())
        if (l.find_first_of("\n\r\x1b") != std::string::npos || l.rfind("2099-", 0) == 0) out.push_back(l);
    return out;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    if (in) out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& p, const std::string& text) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::uint64_t FloodTally::held() const {
    std::uint64_t n = 0;
    for (auto c : counts) n += c;
    return n;
}

// For head "[a] " and like "x", the line "[a] Suppressed 12 more lines like \"x\"" adds 12 to
// counts: stoull reads the digits after "Suppressed " and stops at the space. A count line is
// never also tallied as written, even when it contains head + prefix.
FloodTally flood_tally(const std::vector<std::string>& lines, const std::string& head, const std::string& prefix,
                       const std::string& like, std::size_t from) {
    const std::string count_head = head + "Suppressed ";
    const std::string count_tail = " more lines like \"" + like + "\"";
    const std::string written = head + prefix;
    FloodTally t;
    for (std::size_t i = from; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const auto at = l.find(count_head);
        // The size check requires text before the tail, and ends_with keeps count lines for a
        // different like out of counts.
        if (at != std::string::npos && l.size() > count_tail.size() && l.ends_with(count_tail))
            t.counts.push_back(std::stoull(l.substr(at + count_head.size())));
        else if (l.find(written) != std::string::npos) ++t.written;
    }
    return t;
}

FloodTally flood_tally(const std::string& log, const std::string& head, const std::string& prefix,
                       const std::string& like) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
    // getline splits on '\n' and yields no empty entry after a final newline; tallying starts at
    // the first line.
    return flood_tally(lines, head, prefix, like);
}

std::string message_of(const std::string& error) {
    static const std::regex tail(" at line [0-9]+ column [0-9]+$");
    std::smatch m;
    if (!std::regex_search(error, m, tail)) return "<no position> " + error;
    return error.substr(0, static_cast<size_t>(m.position(0)));
}

bool finishes_in_child(const std::function<bool()>& body, std::chrono::seconds limit) {
    // Flushing stdio before the fork keeps buffered output from being written twice, once by each
    // process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::alarm(static_cast<unsigned>(limit.count()));
        const bool ok = body();
        // _exit skips atexit handlers and static destructors in the forked copy, which would
        // otherwise run the parent's clean-up a second time.
        std::fflush(nullptr);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<int> sockets_connected_to(std::uint16_t port) {
    std::vector<int> out;
    std::error_code ec;
    // The iterator's own descriptor for /proc/self/fd is listed too, but it is not a socket and is
    // skipped.
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        int fd = -1;
        try {
            // Entry names are descriptor numbers; any name that is not one is ignored.
            fd = std::stoi(it->path().filename().string());
        } catch (...) {
            continue;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        // getpeername fails on sockets that are not connected, such as listeners, so only
        // connected ends remain.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
        if (peer.ss_family == AF_INET) {
            const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
            if (ntohs(a.sin_port) == port && ntohl(a.sin_addr.s_addr) >> 24 == 127) out.push_back(fd);
        } else if (peer.ss_family == AF_INET6) {
            const auto& a = reinterpret_cast<const sockaddr_in6&>(peer);
            if (ntohs(a.sin6_port) == port && IN6_IS_ADDR_LOOPBACK(&a.sin6_addr)) out.push_back(fd);
        }
    }
    return out;
}

bool is_close_on_exec(int fd) {
    // A closed or invalid descriptor makes fcntl fail, which reads as false.
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

int socket_option(int fd, int level, int name) {
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(fd, level, name, &value, &len) != 0) return -1;
    return value;
}

std::vector<std::string> inherited_descriptors(const std::string& listing, const std::filesystem::path& script) {
    std::error_code ec;
    // The canonical form is compared with the resolved link targets that find prints, one of which
    // is the script the shell reads.
    const std::string own = std::filesystem::weakly_canonical(script, ec).string();
    std::vector<std::string> out;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        const std::string fd = line.substr(0, space);
        // A line without a space yields an empty target.
        const std::string target = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (fd == "0" || fd == "1" || fd == "2" || target == own) continue;
        out.push_back(line);
    }
    return out;
}

bool set_loopback_up(bool up) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    // The zeroed request and the copy limit keep ifr_name terminated.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first and only IFF_UP is changed, so the other flags of lo are written
    // back as they were.
    bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        if (up) request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        else request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
        done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return done;
}

std::filesystem::path source_dir() {
    if (const char* d = std::getenv("TALLYVANE_SOURCE_DIR")) return d;
    // Without the variable, the working directory is taken as the source tree.
    return std::filesystem::current_path();
}

}  // namespace tallyvane::test
