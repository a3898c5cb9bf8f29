// What the page costs on this machine, measured beside its floor in one run:
// the program (tallyvane-gui) on the demo feed server, and floor_view, a bare
// WebKitGTK web view drawing as the program does that takes the same alert
// rows at the same rate into the page's own row markup and styles.css (at
// most the page's 600 table rows). Runs alternate between the two and the
// medians are reported, with their ratio. Run under scripts/with-session.sh
// (Xvfb without a window manager: windows open at the screen's top left).
//
//   BM_WebCpu/<alerts a second>/<width>: the web process's CPU (% of one
//     core) over kCpuSeconds once the page has started, 1,000 alerts held
//     from the cache; the demo server sends a news context every 9th alert, a
//     pattern every 5th, an article every 7th. At 50 alerts a second also how
//     far behind the page's newest row is (in the test host, whose page a
//     WebDriver session reads): the largest age of the newest alert when a
//     frame after it ran, over the last kCpuSeconds.
//   BM_Start: from exec to the first alert row painted (the first row's tier
//     badge on the screen, polled from the X server), the program with 1,000
//     alerts in its cache; the floor: exec of floor_view to its trivial page's
//     one square painted in the same place.
#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/program_runs.hpp"
#include "tests/support/app_session.hpp"
#include "tests/support/servers/generated_feed.hpp"
#include "tests/support/test_env.hpp"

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
constexpr int kRuns = 4;         // of each side, alternating
constexpr int kCpuSeconds = 15;  // of each CPU sample
constexpr int kWarmSeconds = 6;  // after start, before the sample

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// % of one core that the process used over the next `seconds`.
double cpu_percent(pid_t pid, int seconds) {
    const double before = cpu_seconds(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double after = cpu_seconds(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return before < 0 || after < 0 ? -1 : 100.0 * (after - before) / wall;
}

// The X server of the session, for finding windows and reading pixels.
class Screen {
public:
    Screen() : display_(XOpenDisplay(nullptr)) {}
    ~Screen() {
        if (display_) XCloseDisplay(display_);
    }
    explicit operator bool() const { return display_ != nullptr; }

    // The top-level window of process pid (by _NET_WM_PID), or 0.
    Window window_of(pid_t pid) {
        const Atom wm_pid = XInternAtom(display_, "_NET_WM_PID", True);
        if (wm_pid == None) return 0;
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return 0;
        Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
                found = children[i];
            if (data) XFree(data);
        }
        if (children) XFree(children);
        return found;
    }

    void resize(Window w, int width, int height) {
        XResizeWindow(display_, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display_, False);
    }

    // Whether any pixel of the screen's rectangle has one of the colours.
    bool shows(int x, int y, int width, int height, const std::vector<unsigned long>& colours) {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image) return false;
        bool seen = false;
        for (int j = 0; j < height && !seen; ++j)
            for (int i = 0; i < width && !seen; ++i)
                seen = std::find(colours.begin(), colours.end(), XGetPixel(image, i, j) & 0xffffff) != colours.end();
        XDestroyImage(image);
        return seen;
    }

private:
    Display* display_;
};

// The tier badges' grounds (A, B, C): the first row's badge at the right end
// of the table's first row, x 1136 to 1160 and y 150 to 174 in a 1200 x 800
// window at the screen's top left.
const std::vector<unsigned long> kBadgeColours = {0x22c55e, 0xeab308, 0x71717a};
constexpr int kBadgeX = 1120, kBadgeY = 135, kBadgeW = 60, kBadgeH = 55;

// The demo feed server on a free port, one alert every interval_ms.
struct DemoServer {
    int port = free_port();
    test::TempDir dir;
    test::Program program;
    DemoServer(int interval_ms)
        : program(kBuild / "tests" / "tallyvane-demo-server", {std::to_string(port), std::to_string(interval_ms)}, {},
                  dir.path()) {
        test::wait_until([&] { return program.stdout_text().find("demo feeds on") != std::string::npos; }, 10s);
    }
    std::string settings(int rate) const {
        (void)rate;
        return R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_url":"http://127.0.0.1:)" +
               std::to_string(port) + R"("})";
    }
};

// A configuration folder with the settings and an alert cache of 1,000.
void prepare_config(const test::TempDir& config, const std::string& settings, const Rows& rows) {
    test::write_settings(config.path(), settings);
    test::write_file(test::app_config_dir(config.path()) / "alert_cache.json", rows.array);
}

double program_cpu(int rate, int width, int height, const Rows& rows, Screen& screen) {
    DemoServer server(1000 / rate);
    test::TempDir config;
    prepare_config(config, server.settings(rate), rows);
    test::Program gui(test::gui_path(), {}, {{"XDG_CONFIG_HOME", config.path().string()}, {"NO_COLOR", "1"}},
                      config.path());
    pid_t web = 0;
    test::wait_until([&] { return (web = test::web_process_of(gui.pid())) != 0; }, 20s);
    Window w = 0;
    test::wait_until([&] { return (w = screen.window_of(gui.pid())) != 0; }, 20s);
    if (w && (width != 1200 || height != 800)) screen.resize(w, width, height);
    std::this_thread::sleep_for(std::chrono::seconds(kWarmSeconds));
    return web ? cpu_percent(web, kCpuSeconds) : -1;
}

double floor_cpu(int rate, int width, int height, const std::filesystem::path& alerts_file) {
    test::TempDir dir;
    test::Program floor(kBuild / "bench" / "floor_view",
                        {"rows", TALLYVANE_PAGE_SERVED_DIR, (kBuild / "bench" / "floor").string(), alerts_file.string(),
                         std::to_string(rate), std::to_string(width), std::to_string(height)},
                        kRenderEnv, dir.path());
    pid_t web = 0;
    test::wait_until([&] { return (web = test::web_process_of(floor.pid())) != 0; }, 20s);
    std::this_thread::sleep_for(std::chrono::seconds(kWarmSeconds));
    return web ? cpu_percent(web, kCpuSeconds) : -1;
}

// What the page's watcher keeps: the largest age (ms) of the newest alert
// seen when a frame after it ran, from the send time stamped in its row.
constexpr const char* kWatchNewest = R"JS(
    var w = window.__newest = { sent: 0, maxLag: 0, frames: 0 };
    var done = arguments[arguments.length - 1];
    __HOST__.event.listen('new-alert', function (e) {
        w.sent = Math.max(w.sent, Date.parse(e.payload.timestamp));
    }).then(function () { done(true); });
    (function frame() {
        if (w.sent > 0) w.maxLag = Math.max(w.maxLag, Date.now() - w.sent);
        w.frames++;
        requestAnimationFrame(frame);
    })();
)JS";

double number_in(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::stod(json.substr(at + key.size() + 3));
}

// The largest lag of the newest row over kCpuSeconds, in the test host.
double program_newest_lag(int rate, const Rows& rows) {
    DemoServer server(1000 / rate);
    test::TempDir config;
    prepare_config(config, server.settings(rate), rows);
    test::AppSessionOptions o;
    o.config_home = config.path();
    o.env["NO_COLOR"] = "1";
    test::AppSession app(o);
    app.request("POST", "/timeouts", R"({"script":60000})");
    app.wait_until_page_wired(20s);
    std::this_thread::sleep_for(std::chrono::seconds(kWarmSeconds));
    app.execute_async(kWatchNewest);
    std::this_thread::sleep_for(std::chrono::seconds(kCpuSeconds));
    return number_in(app.execute("return window.__newest"), "maxLag");
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& program,
            const std::vector<double>& floor) {
    const double p = median(program), f = median(floor);
    state.counters[name] = p;
    state.counters[name + "_floor"] = f;
    state.counters[name + "_ratio"] = f > 0 ? p / f : -1;
    std::string line = "  " + name + ": program";
    for (double v : program) line += " " + std::to_string(static_cast<int>(v));
    line += " | floor";
    for (double v : floor) line += " " + std::to_string(static_cast<int>(v));
    std::fprintf(stderr, "%s\n", line.c_str());
}

void BM_WebCpu(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    const int height = width == 1600 ? 1000 : 800;
    Screen screen;
    if (!screen) {
        state.SkipWithError("no X display (run under scripts/with-session.sh)");
        return;
    }
    const Rows rows = generated_rows(1000);
    test::TempDir dir;
    test::write_file(dir.path() / "alerts.jsonl", rows.lines);
    for (auto _ : state) {
        std::vector<double> program, floor;
        for (int run = 0; run < kRuns; ++run) {
            program.push_back(program_cpu(rate, width, height, rows, screen));
            floor.push_back(floor_cpu(rate, width, height, dir.path() / "alerts.jsonl"));
        }
        report(state, "web_cpu_pct", program, floor);
        if (rate >= 50) {
            std::vector<double> lag;
            for (int run = 0; run < 2; ++run) lag.push_back(program_newest_lag(rate, rows));
            state.counters["newest_row_max_lag_ms"] = median(lag);
        }
        state.SetIterationTime(kRuns * 2.0 * (kCpuSeconds + kWarmSeconds));
    }
}
BENCHMARK(BM_WebCpu)
    ->Args({10, 1200})
    ->Args({10, 1600})
    ->Args({50, 1200})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// From exec until the badge colours show in the first row's badge box.
double ms_to_badge(test::Program& program, Screen& screen, const Clock::time_point start) {
    (void)program;
    while (Clock::now() - start < 20s) {
        if (screen.shows(kBadgeX, kBadgeY, kBadgeW, kBadgeH, kBadgeColours))
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::this_thread::sleep_for(2ms);
    }
    return -1;
}

void BM_Start(benchmark::State& state) {
    Screen screen;
    if (!screen) {
        state.SkipWithError("no X display (run under scripts/with-session.sh)");
        return;
    }
    const Rows rows = generated_rows(1000);
    for (auto _ : state) {
        std::vector<double> program, floor;
        for (int run = 0; run < kRuns + 1; ++run) {
            {
                test::TempDir config;
                // No server: the first rows are those of the cache.
                prepare_config(
                    config,
                    R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_url":"http://127.0.0.1:)" +
                        std::to_string(free_port()) + R"("})",
                    rows);
                const auto start = Clock::now();
                test::Program gui(test::gui_path(), {},
                                  {{"XDG_CONFIG_HOME", config.path().string()}, {"NO_COLOR", "1"}}, config.path());
                program.push_back(ms_to_badge(gui, screen, start));
            }
            std::this_thread::sleep_for(500ms);
            {
                test::TempDir dir;
                const auto start = Clock::now();
                test::Program view(kBuild / "bench" / "floor_view", {"start"}, kRenderEnv, dir.path());
                floor.push_back(ms_to_badge(view, screen, start));
            }
            std::this_thread::sleep_for(500ms);
        }
        report(state, "start_ms", program, floor);
        state.SetIterationTime(median(program) / 1000.0);
    }
}
BENCHMARK(BM_Start)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tallyvane
