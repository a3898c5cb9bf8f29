// The page through a trading day, this build beside reference builds given
// by path, all in one run (side by side, at the same time, on the same X
// server: compare figures only within one run). Run under
// scripts/with-session.sh.
//
//   trading_day_bench [--day-minutes M] [--stream-minutes M] [--only day|stream]
//                     [--reference LABEL=BUILD_DIR]... [--stream-references]
//
// The day (default 20 minutes): each build's program (BUILD_DIR/app/
// tallyvane-gui) on a demo feed server of its own sending 10 alerts a second
// (with its news contexts, patterns and articles), 1,000 alerts held from
// the start (the alert cache, max_alerts 1,000), window 1200 x 800; beside
// them the page's floor (floor_view, a bare web view fed the same rate of
// rows into the page's row markup). Every 30 s each web process's resident
// memory and its CPU since the last sample. Reported: each web process's
// peak memory after the first minute, against the first reference's
// (target <= 1.3x); its CPU in the last 5 minutes against its CPU in minutes
// 5-10 (target <= 1.1x) and against the floor's in the last 5 minutes
// (target <= 1.5x).
//
// The stream (default 5 minutes): this build's test host (the program with
// WebDriver) fed 20 alerts a second by our loopback feed server, each alert
// of a symbol of its own, with max_alerts 100,000 and with max_alerts 1,000
// side by side (and each reference at 100,000 with --stream-references). The
// page stamps each "new-alert" event with its age (now minus the alert's
// timestamp). Reported every 30 s and for the last minute: the median and
// 99th percentile age, the alerts held; target: p99 in the last minute at
// 100,000 within 1.5x of that at 1,000.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/program_runs.hpp"
#include "tests/support/app_session.hpp"
#include "tests/support/servers/generated_feed.hpp"
#include "tests/support/servers/ws_test_server.hpp"
#include "tests/support/test_env.hpp"

// Last: Xlib's macros (None, Status, ...) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::cpu_seconds;
using bench::free_port;
using bench::generated_rows;
using bench::kRenderEnv;
using bench::Rows;

const bool kBinaryDirSet = setenv("TALLYVANE_BINARY_DIR", TALLYVANE_BUILD_DIR, 0) == 0;
const std::filesystem::path kBuild = TALLYVANE_BUILD_DIR;
constexpr int kSampleSeconds = 30;
constexpr int kWidth = 1200, kHeight = 800;

// Resizes the top-level window of a process (found by _NET_WM_PID) to the
// benchmark's size; false when it has none yet.
bool resize_window_of(pid_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", True);
    bool done = false;
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (wm_pid != None && XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !done; ++i) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
                XResizeWindow(display, children[i], kWidth, kHeight);
                XSync(display, False);
                done = true;
            }
            if (data) XFree(data);
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return done;
}

struct Build {
    std::string label;
    std::filesystem::path dir;
    std::filesystem::path gui() const { return dir / "app" / "tallyvane-gui"; }
    std::filesystem::path test_host() const {
        for (const char* sub : {"tests/test_host/tallyvane-test-host", "tests/host/tallyvane-test-host"})
            if (std::filesystem::exists(dir / sub)) return dir / sub;
        return {};
    }
};

std::string settings_for(int port, int max_alerts) {
    return R"({"min_tier":"C","max_alerts":)" + std::to_string(max_alerts) +
           R"(,"audio_alerts":false,"api_url":"http://127.0.0.1:)" + std::to_string(port) + R"("})";
}

// One web process followed over the run: its memory and CPU at each sample.
struct Track {
    std::string label;
    pid_t web = 0;
    double cpu_before = 0;
    Clock::time_point at_before;
    std::vector<double> rss, cpu;  // one per sample

    void start() {
        cpu_before = cpu_seconds(web);
        at_before = Clock::now();
    }
    void sample() {
        const double now_cpu = cpu_seconds(web);
        const auto now = Clock::now();
        const double wall = std::chrono::duration<double>(now - at_before).count();
        rss.push_back(test::rss_mb(web));
        cpu.push_back(now_cpu < 0 || cpu_before < 0 ? -1 : 100.0 * (now_cpu - cpu_before) / wall);
        cpu_before = now_cpu;
        at_before = now;
    }
    // Sample i covers the seconds (i * 30, (i + 1) * 30].
    double mean_cpu(int from_s, int to_s) const {
        double sum = 0;
        int n = 0;
        for (std::size_t i = 0; i < cpu.size(); ++i) {
            const int end = static_cast<int>(i + 1) * kSampleSeconds;
            if (end > from_s && end <= to_s && cpu[i] >= 0) sum += cpu[i], ++n;
        }
        return n ? sum / n : -1;
    }
    double peak_rss_after(int from_s) const {
        double peak = -1;
        for (std::size_t i = 0; i < rss.size(); ++i)
            if (static_cast<int>(i + 1) * kSampleSeconds > from_s) peak = std::max(peak, rss[i]);
        return peak;
    }
};

std::string clock_text(int seconds) {
    char text[16];
    std::snprintf(text, sizeof text, "%3d:%02d", seconds / 60, seconds % 60);
    return text;
}

// One line of samples: each web process's memory and CPU.
void print_samples(const std::vector<const Track*>& tracks, std::size_t i) {
    std::string line = clock_text(static_cast<int>(i + 1) * kSampleSeconds);
    for (const Track* t : tracks) {
        char cell[128];
        std::snprintf(cell, sizeof cell, "  %s %6.1f MB %5.1f%%", t->label.c_str(), t->rss[i], t->cpu[i]);
        line += cell;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

double ratio(double a, double b) { return a >= 0 && b > 0 ? a / b : -1; }

// ---- The day ----

struct DaySide {
    Build build;
    test::TempDir server_dir, config;
    std::unique_ptr<test::Program> server, gui;
    Track track;
};

void run_day(const std::vector<Build>& builds, int minutes) {
    std::printf("== The day: %d minutes at 10 alerts a second, 1,000 held, window %dx%d, side by side ==\n", minutes,
                kWidth, kHeight);
    const Rows rows = generated_rows(1000);
    test::TempDir floor_dir;
    test::write_file(floor_dir.path() / "alerts.jsonl", rows.lines);
    std::vector<std::unique_ptr<DaySide>> sides;
    for (const Build& build : builds) {
        auto side = std::make_unique<DaySide>();
        side->build = build;
        side->track.label = build.label;
        const int port = free_port();
        side->server = std::make_unique<test::Program>(
            kBuild / "tests" / "tallyvane-demo-server", std::vector<std::string>{std::to_string(port), "100"},
            std::map<std::string, std::optional<std::string>>{}, side->server_dir.path());
        test::wait_until([&] { return side->server->stdout_text().find("demo feeds on") != std::string::npos; }, 10s);
        test::write_settings(side->config.path(), settings_for(port, 1000));
        test::write_file(test::app_config_dir(side->config.path()) / "alert_cache.json", rows.array);
        side->gui =
            std::make_unique<test::Program>(build.gui(), std::vector<std::string>{},
                                            std::map<std::string, std::optional<std::string>>{
                                                {"XDG_CONFIG_HOME", side->config.path().string()}, {"NO_COLOR", "1"}},
                                            side->config.path());
        sides.push_back(std::move(side));
    }
    test::Program floor(
        kBuild / "bench" / "floor_view",
        {"rows", TALLYVANE_PAGE_SERVED_DIR, (kBuild / "bench" / "floor").string(),
         (floor_dir.path() / "alerts.jsonl").string(), "10", std::to_string(kWidth), std::to_string(kHeight)},
        kRenderEnv, floor_dir.path());
    Track floor_track;
    floor_track.label = "floor";
    std::vector<Track*> tracks;
    for (auto& side : sides) {
        test::wait_until([&] { return (side->track.web = test::web_process_of(side->gui->pid())) != 0; }, 30s);
        test::wait_until([&] { return resize_window_of(side->gui->pid()); }, 30s);
        tracks.push_back(&side->track);
    }
    test::wait_until([&] { return (floor_track.web = test::web_process_of(floor.pid())) != 0; }, 30s);
    tracks.push_back(&floor_track);
    for (Track* t : tracks) {
        if (t->web == 0) {
            std::printf("no web process for %s\n", t->label.c_str());
            return;
        }
        t->start();
    }
    const auto t0 = Clock::now();
    const int samples = minutes * 60 / kSampleSeconds;
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_until(t0 + std::chrono::seconds((i + 1) * kSampleSeconds));
        for (Track* t : tracks) t->sample();
        print_samples(std::vector<const Track*>(tracks.begin(), tracks.end()), static_cast<std::size_t>(i));
    }

    const int end = minutes * 60;
    const int last_from = std::max(0, end - 300);
    const double floor_last = floor_track.mean_cpu(last_from, end);
    const Track* reference = sides.size() > 1 ? &sides[1]->track : nullptr;
    const double reference_peak = reference ? reference->peak_rss_after(60) : -1;
    std::printf("-- web process, the day (figures of one run, side by side) --\n");
    for (const auto& side : sides) {
        const Track& t = side->track;
        const double peak = t.peak_rss_after(60);
        const double middle = t.mean_cpu(300, 600), last = t.mean_cpu(last_from, end);
        std::printf("%-10s peak memory after 1 min %7.1f MB (%.2fx %s; target <= 1.3x)\n", t.label.c_str(), peak,
                    ratio(peak, reference_peak), reference ? reference->label.c_str() : "-");
        std::printf(
            "%-10s CPU min 5-10 %5.1f%%, last 5 min %5.1f%%: %.2fx (target <= 1.1x); floor last 5 min %5.1f%%: "
            "%.2fx (target <= 1.5x)\n",
            t.label.c_str(), middle, last, ratio(last, middle), floor_last, ratio(last, floor_last));
    }
    std::fflush(stdout);
}

// ---- The stream ----

// The age of each "new-alert" as the page gets it, with the time it came.
constexpr const char* kWatchAges = R"JS(
    var ages = window.__ages = [];
    var done = arguments[arguments.length - 1];
    __HOST__.event.listen('new-alert', function (e) {
        var now = Date.now();
        ages.push([now, now - Date.parse(e.payload.timestamp)]);
    }).then(function () { done(true); });
)JS";

// The median and 99th percentile age over the last `seconds`, the count, and
// the alerts held; older entries are dropped.
constexpr const char* kReadAges = R"JS(
    var seconds = arguments[0], now = Date.now(), ages = window.__ages;
    while (ages.length && ages[0][0] < now - 70000) ages.shift();
    var recent = ages.filter(function (e) { return e[0] > now - seconds * 1000; })
        .map(function (e) { return e[1]; }).sort(function (a, b) { return a - b; });
    var at = function (q) { return recent.length ? recent[Math.min(recent.length - 1, Math.floor(q * recent.length))] : -1; };
    return [recent.length, at(0.5), at(0.99), Number(document.getElementById('stat-total-count').textContent)].join(' ');
)JS";

struct StreamSide {
    std::string label;
    test::WsTestServer server;
    test::TempDir config;
    std::unique_ptr<test::AppSession> app;
    Track track;
    std::string last_minute;
};

// A symbol of its own for the n-th alert.
std::string own_symbol(unsigned n) {
    std::string symbol;
    for (n += 26 * 26 * 26; n > 0; n /= 26) symbol.insert(symbol.begin(), static_cast<char>('A' + n % 26));
    return symbol;
}

void run_stream(const std::vector<Build>& builds, bool with_references, int minutes) {
    std::printf("== The stream: %d minutes at 20 alerts a second, each of its own symbol, side by side ==\n", minutes);
    std::vector<std::pair<Build, int>> runs = {{builds[0], 100000}, {builds[0], 1000}};
    if (with_references)
        for (std::size_t i = 1; i < builds.size(); ++i) runs.push_back({builds[i], 100000});
    std::vector<std::unique_ptr<StreamSide>> sides;
    for (const auto& [build, max_alerts] : runs) {
        auto side = std::make_unique<StreamSide>();
        side->label = build.label + "/" + (max_alerts == 1000 ? "1k" : "100k");
        side->track.label = side->label;
        const std::string base = side->server.http_base();
        const int port = std::stoi(base.substr(base.rfind(':') + 1));
        test::write_settings(side->config.path(), settings_for(port, max_alerts));
        test::AppSessionOptions options;
        options.config_home = side->config.path();
        options.env["NO_COLOR"] = "1";
        options.host = build.test_host();
        side->app = std::make_unique<test::AppSession>(options);
        side->app->request("POST", "/timeouts", R"({"script":60000})");
        side->app->set_window_size(kWidth, kHeight);
        side->app->wait_until_page_wired(30s);
        side->app->execute_async(kWatchAges);
        side->track.web = test::web_process_of(side->app->host_pid());
        sides.push_back(std::move(side));
    }
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        std::mt19937 rng(7);
        const auto start = Clock::now();
        for (unsigned n = 0; !stop; ++n) {
            std::this_thread::sleep_until(start + n * 50ms);
            const std::string message =
                test::feed_message(test::generated_alert(rng, n, test::GeneratedClock::now(), own_symbol(n)));
            for (auto& side : sides) side->server.push(test::kAlertsPath, {test::ServerStep::text(message)});
        }
    });
    for (auto& side : sides) side->track.start();
    const auto t0 = Clock::now();
    const int samples = minutes * 60 / kSampleSeconds;
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_until(t0 + std::chrono::seconds((i + 1) * kSampleSeconds));
        std::string line = clock_text((i + 1) * kSampleSeconds);
        for (auto& side : sides) {
            side->track.sample();
            std::string ages = side->app->execute(kReadAges, "[30]");
            ages.erase(std::remove(ages.begin(), ages.end(), '"'), ages.end());
            char cell[192];
            std::snprintf(cell, sizeof cell, "  %s [n p50 p99 held] %s %.1f MB %.1f%%", side->label.c_str(),
                          ages.c_str(), side->track.rss.back(), side->track.cpu.back());
            line += cell;
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    for (auto& side : sides) side->last_minute = side->app->execute(kReadAges, "[60]");
    stop = true;
    sender.join();

    std::printf("-- timestamp to \"new-alert\" in the page, the last minute (one run, side by side) --\n");
    double p99_many = -1, p99_few = -1;
    for (auto& side : sides) {
        std::istringstream fields(side->last_minute.substr(side->last_minute.find_first_not_of('"')));
        double n = 0, p50 = 0, p99 = 0, held = 0;
        fields >> n >> p50 >> p99 >> held;
        std::printf("%-14s alerts %5.0f  p50 %5.0f ms  p99 %5.0f ms  held %6.0f  CPU last minute %5.1f%%\n",
                    side->label.c_str(), n, p50, p99, held, side->track.mean_cpu(minutes * 60 - 60, minutes * 60));
        if (side.get() == sides[0].get()) p99_many = p99;
        if (side.get() == sides[1].get()) p99_few = p99;
    }
    std::printf("p99 at max_alerts 100,000 against 1,000: %.2fx (target <= 1.5x)\n", ratio(p99_many, p99_few));
    std::fflush(stdout);
}

int usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--day-minutes M] [--stream-minutes M] [--only day|stream] "
                 "[--reference LABEL=BUILD_DIR]... [--stream-references]\n",
                 self);
    return 2;
}

}  // namespace
}  // namespace tallyvane

int main(int argc, char** argv) {
    using namespace tallyvane;
    int day_minutes = 20, stream_minutes = 5;
    std::string only;
    bool stream_references = false;
    std::vector<Build> builds = {{"this", kBuild}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--day-minutes" && has_value) day_minutes = std::atoi(argv[++i]);
        else if (arg == "--stream-minutes" && has_value) stream_minutes = std::atoi(argv[++i]);
        else if (arg == "--only" && has_value) only = argv[++i];
        else if (arg == "--stream-references") stream_references = true;
        else if (arg == "--reference" && has_value) {
            const std::string value = argv[++i];
            const auto eq = value.find('=');
            if (eq == std::string::npos) return usage(argv[0]);
            const Build build{value.substr(0, eq), value.substr(eq + 1)};
            if (!std::filesystem::exists(build.gui())) {
                std::fprintf(stderr, "no program at %s\n", build.gui().c_str());
                return 2;
            }
            builds.push_back(build);
        } else {
            return usage(argv[0]);
        }
    }
    if (day_minutes < 1 || stream_minutes < 1 || (!only.empty() && only != "day" && only != "stream"))
        return usage(argv[0]);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X display (run under scripts/with-session.sh)\n");
        return 2;
    }
    try {
        if (only.empty() || only == "stream") run_stream(builds, stream_references, stream_minutes);
        if (only.empty() || only == "day") run_day(builds, day_minutes);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "trading_day_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
