/*
 * Opens a web address by starting desktop opener programs with posix_spawnp, trying the opener
 * table in order until one starts. The child gets a prepared environment list and only descriptors
 * 0 to 2. The calling thread blocks in waitpid until the child ends, so the blocking work runs on
 * a lane of its own; open_url_in_background wraps it in a spawned task that only logs a failure.
 */
#include "app/commands/url_launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "types/ascii_text.hpp"
#include "core/child_env.hpp"
#include "core/rt/blocking.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"

namespace tallyvane {
namespace {

struct Opener {
    const char* program;
    const char* verb;  // a first argument before the address, or nullptr
};

// Order matters: only an opener that cannot be started lets the next one be tried; one that starts
// and then fails ends the search.
constexpr Opener kOpeners[] = {
    {"xdg-open", nullptr},
    {"gio", "open"},
    {"gnome-open", nullptr},
    {"kde-open", nullptr},
};

bool is_web_address(const std::string& url) {
    return text::istarts_with(url, "http://") || text::istarts_with(url, "https://");
}

// E.g. {"gio", "open"} gives "gio open" and {"xdg-open", nullptr} gives "xdg-open".
std::string name_of(const Opener& o) { return o.verb ? fmt::format("{} {}", o.program, o.verb) : o.program; }

// What the opener is given of the program's descriptors: standard input,
// output and error only. Everything from 3 up is closed in the child, so that
// a descriptor opened without close-on-exec (by a library, say) cannot reach
// the opener or the browser it starts: a feed socket held there would keep
// the feed open for as long as the browser runs.
struct StandardStreamsOnly {
    posix_spawn_file_actions_t actions;
    int error;
    bool made;
    StandardStreamsOnly() {
        error = ::posix_spawn_file_actions_init(&actions);
        made = error == 0;
        // error keeps the code of the first failing step; made records that init worked, so the
        // destructor never destroys an uninitialised object.
        if (made) error = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    ~StandardStreamsOnly() {
        if (made) ::posix_spawn_file_actions_destroy(&actions);
    }
    StandardStreamsOnly(const StandardStreamsOnly&) = delete;
    StandardStreamsOnly& operator=(const StandardStreamsOnly&) = delete;
};

}  // namespace

Result<void> open_url(const std::string& url) {
    // Checked before anything is spawned, so an address with any other scheme never reaches an
    // opener.
    if (!is_web_address(url)) return make_error("only http and https addresses are opened in the browser");
    std::vector<std::string> env = child_environment();
    std::vector<char*> envp;
    // envp points into env's strings, so env must stay alive and unchanged until the last
    // posix_spawnp call.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    StandardStreamsOnly streams;
    if (streams.error != 0)
        return make_error(fmt::format("the opener could not be prepared: {}", std::strerror(streams.error)));

    std::string tried;
    for (const auto& opener : kOpeners) {
        std::vector<char*> argv{const_cast<char*>(opener.program)};
        if (opener.verb) argv.push_back(const_cast<char*>(opener.verb));
        argv.push_back(const_cast<char*>(url.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawnp(&pid, opener.program, &streams.actions, nullptr, argv.data(), envp.data());
        // A program that cannot be started adds its name to tried, e.g. "xdg-open, gio open" after
        // two failures, and the next opener is tried.
        if (rc != 0) {
            tried += tried.empty() ? name_of(opener) : ", " + name_of(opener);
            continue;
        }
        int status = 0;
        // A wait cut short by a signal is retried; any other waitpid error ends the call.
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return make_error(fmt::format("{} could not be waited for: {}", name_of(opener), std::strerror(errno)));
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
        if (WIFEXITED(status))
            return make_error(
                fmt::format("{} failed to open the address (exit status {})", name_of(opener), WEXITSTATUS(status)));
        return make_error(
            fmt::format("{} failed to open the address (ended by signal {})", name_of(opener), WTERMSIG(status)));
    }
    return make_error("no program to open the address was found (tried " + tried + ")");
}

rt::BlockingLane& opener_lane() {
    // Built once, on first use, and never deleted; every caller gets this same lane.
    static rt::BlockingLane* lane = new rt::BlockingLane(8, "tv-opener");
    return *lane;
}

void open_url_in_background(std::string url) {
    // The address is taken by value into the coroutine frame and then moved into the job, so it
    // outlives the caller's string.
    auto open = [](std::string address) -> rt::Task<void> {
        auto work = [address = std::move(address)] { return open_url(address); };
        Result<void> opened = co_await rt::run_blocking(opener_lane(), std::move(work));
        if (!opened) log::get(log::kGuiTarget)->warn("Failed to open link: {}", opened.error());
    };
    rt::spawn(open(std::move(url)));
}

}  // namespace tallyvane
