// Page benchmark in the real engine: the page as served (the page files of ui/
// with the bundled main.js, from the build tree) is loaded into a WebKitGTK
// web view in a GTK window, with bench/page/bench_host.js standing in
// for the window shell's host object. The script measures inside the page and
// posts its figures back; they are reported as benchmark counters.
//
// Needs a display (run under scripts/with-session.sh, which starts Xvfb).
#include <benchmark/benchmark.h>

#ifndef TALLYVANE_PAGE_BENCH_NO_GUI
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "ui/shell/render_policy.hpp"
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#ifndef TALLYVANE_PAGE_BENCH_NO_GUI
namespace {

const std::string kSourceDir = TALLYVANE_SOURCE_DIR;
// TALLYVANE_PAGE_BENCH_SERVED_DIR serves another folder of the same form
// instead (another build of the page, for a comparison).
const std::string kServedDir = std::getenv("TALLYVANE_PAGE_BENCH_SERVED_DIR")
                                   ? std::getenv("TALLYVANE_PAGE_BENCH_SERVED_DIR")
                                   : TALLYVANE_PAGE_SERVED_DIR;
constexpr const char* kScheme = "tvbench";

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* content_type_for(const std::string& path) {
    auto ends_with = [&](const char* suffix) {
        const std::string s(suffix);
        return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
    };
    if (ends_with(".html")) return "text/html";
    if (ends_with(".js")) return "text/javascript";
    if (ends_with(".css")) return "text/css";
    if (ends_with(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

// Serves the page as served; flags that are not in the tree get an empty picture.
void serve_request(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    std::optional<std::string> body;
    if (path.find("..") == std::string::npos) body = read_file(kServedDir + path);
    if (!body && path.rfind("/flags/", 0) == 0) {
        body = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 36 36\"/>";
    }
    if (!body) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()), content_type_for(path));
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

struct PageRunner {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* manager = nullptr;
    GMainLoop* loop = nullptr;
    std::optional<std::string> message;
    std::string host_script;

    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<PageRunner*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        gchar* text = jsc_value_to_string(value);
        self->message = text ? text : "";
        g_free(text);
        g_main_loop_quit(self->loop);
    }

    static gboolean on_timeout(gpointer data) {
        g_main_loop_quit(static_cast<PageRunner*>(data)->loop);
        return G_SOURCE_REMOVE;
    }

    bool start() {
        // The window shell's start environment and drawing choice, so the
        // figures are the program's.
        tallyvane::apply_render_environment(tallyvane::machine_has_gpu_render_node());
        if (!gtk_init_check(nullptr, nullptr)) return false;
        auto script = read_file(kSourceDir + "/bench/page/bench_host.js");
        if (!script) return false;
        host_script = *script;

        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(context, kScheme, serve_request, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

        manager = webkit_user_content_manager_new();
        g_signal_connect(manager, "script-message-received::bench", G_CALLBACK(on_message), this);
        webkit_user_content_manager_register_script_message_handler(manager, "bench");
        view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
        tallyvane::apply_acceleration_policy(webkit_web_view_get_settings(view));
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        loop = g_main_loop_new(nullptr, FALSE);
        return true;
    }

    // Loads the page afresh with the given configuration and waits for its figures.
    std::optional<std::string> run(const std::string& config_json, guint timeout_seconds) {
        webkit_user_content_manager_remove_all_scripts(manager);
        const std::string source = "window.__BENCH_CONFIG = " + config_json + ";\n" + host_script;
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
        message.reset();
        webkit_web_view_load_uri(view, "tvbench://page/index.html");
        const guint timer = g_timeout_add_seconds(timeout_seconds, on_timeout, this);
        g_main_loop_run(loop);
        if (message) g_source_remove(timer);
        return message;
    }

    // Loads the page, waits for it to report ready, then delivers one arrival
    // every 1000 / rate ms from this process (as the window shell delivers
    // events) for warmup + seconds, sampling the processor time of this
    // process and of the web process over the last `seconds`.
    struct SteadyFigures {
        double ui_percent = -1;
        double web_percent = -1;
        int arrivals = 0;
    };
    std::optional<SteadyFigures> run_steady(const std::string& config_json, int rate, int warmup_s, int seconds);
};

// Processor time (user + system) of a process in seconds, from /proc.
std::optional<double> process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    // After the name: state(0) ppid(1) ... utime(11) stime(12).
    if (f.size() < 13) return std::nullopt;
    return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The web processes started by this process (WebKit names them
// "WebKitWebProces", cut to the kernel's 15 characters).
std::vector<pid_t> web_processes() {
    std::vector<pid_t> out;
    const pid_t self = getpid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = text.substr(open + 1, close - open - 1);
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == self && comm.rfind("WebKitWebProces", 0) == 0) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

std::optional<PageRunner::SteadyFigures> PageRunner::run_steady(const std::string& config_json, int rate, int warmup_s,
                                                                int seconds) {
    auto ready = run(config_json, 60);
    if (!ready || ready->find("\"ready\"") == std::string::npos) return std::nullopt;
    const auto webs = web_processes();
    if (webs.size() != 1) return std::nullopt;
    struct Run {
        PageRunner* runner;
        pid_t web;
        int rate;
        gint64 start_us, measure_from_us, end_us;
        int sent = 0;
        bool measuring = false;
        double ui_start = 0, web_start = 0;
        SteadyFigures figures{};
    };
    const gint64 start = g_get_monotonic_time();
    Run run{this,
            webs.front(),
            rate,
            start,
            start + gint64(warmup_s) * 1000000,
            start + gint64(warmup_s + seconds) * 1000000};
    // Ticks four times per arrival; arrivals that fall behind are caught up at once.
    auto on_tick = +[](gpointer data) -> gboolean {
        Run& r = *static_cast<Run*>(data);
        const gint64 now = g_get_monotonic_time();
        if (!r.measuring && now >= r.measure_from_us) {
            r.measuring = true;
            r.ui_start = process_cpu_seconds(getpid()).value_or(0);
            r.web_start = process_cpu_seconds(r.web).value_or(0);
            r.figures.arrivals = 0;
        }
        if (now >= r.end_us) {
            const double span = double(now - r.measure_from_us) / 1e6;
            r.figures.ui_percent = 100.0 * (process_cpu_seconds(getpid()).value_or(0) - r.ui_start) / span;
            r.figures.web_percent = 100.0 * (process_cpu_seconds(r.web).value_or(0) - r.web_start) / span;
            g_main_loop_quit(r.runner->loop);
            return G_SOURCE_REMOVE;
        }
        const int due = int(double(now - r.start_us) * r.rate / 1e6);
        for (; r.sent < due; r.sent++, r.figures.arrivals++) {
            GVariantBuilder args;
            g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&args, "{sv}", "n", g_variant_new_int32(r.sent));
            // The view does not take a floating argument over: held here for the call.
            GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
            webkit_web_view_call_async_javascript_function(r.runner->view, "window.__benchArrival(n);", -1, arguments,
                                                           nullptr, nullptr, nullptr, nullptr, nullptr);
            g_variant_unref(arguments);
        }
        return G_SOURCE_CONTINUE;
    };
    g_timeout_add(std::max(1, 1000 / std::max(1, rate) / 4), on_tick, &run);
    g_main_loop_run(loop);
    return run.figures;
}

PageRunner* runner() {
    static PageRunner* instance = [] {
        auto* r = new PageRunner();
        if (!r->start()) {
            delete r;
            return static_cast<PageRunner*>(nullptr);
        }
        return r;
    }();
    return instance;
}

// Reads one number that follows "key": in the page's JSON answer.
double number_after(const std::string& json, const std::string& key, std::size_t from = 0) {
    const std::string needle = "\"" + key + "\":";
    const auto at = json.find(needle, from);
    if (at == std::string::npos) return -1;
    return std::stod(json.substr(at + needle.size()));
}

std::optional<std::string> run_page(benchmark::State& state, const std::string& config, guint timeout) {
    PageRunner* r = runner();
    if (!r) {
        state.SkipWithError("no display: run under scripts/with-session.sh");
        return std::nullopt;
    }
    auto answer = r->run(config, timeout);
    if (!answer) {
        state.SkipWithError("the page did not answer in time");
        return std::nullopt;
    }
    // TALLYVANE_PAGE_BENCH_VERBOSE=1 prints the page's own figures as well.
    if (const char* verbose = std::getenv("TALLYVANE_PAGE_BENCH_VERBOSE"); verbose && *verbose == '1') {
        std::fprintf(stderr, "%s\n", answer->c_str());
    }
    if (answer->find("\"error\"") != std::string::npos) {
        state.SkipWithError(answer->c_str());
        return std::nullopt;
    }
    return answer;
}

// The figures of a page run that timed one action repeatedly: the median
// script time is the iteration's time.
void report_timed(benchmark::State& state, const std::string& answer) {
    const double script_ms = number_after(answer, "medianScriptMs");
    state.SetIterationTime(script_ms / 1000.0);
    state.counters["script_ms"] = script_ms;
    state.counters["with_layout_ms"] = number_after(answer, "medianWithLayoutMs");
    state.counters["max_script_ms"] = number_after(answer, "maxScriptMs");
    state.counters["min_script_ms"] = number_after(answer, "minScriptMs");
    state.counters["min_with_layout_ms"] = number_after(answer, "minWithLayoutMs");
}

// One full renderAlerts (a click on a column caption) with N alerts held.
void BM_PageFullRender(benchmark::State& state) {
    const auto held = state.range(0);
    const std::string config =
        "{\"mode\":\"render\",\"held\":" + std::to_string(held) + ",\"repeats\":" + (held > 5000 ? "7" : "21") + "}";
    for (auto _ : state) {
        auto answer = run_page(state, config, 120);
        if (!answer) return;
        report_timed(state, *answer);
        state.counters["plain_table_ms"] = number_after(*answer, "plainTableLayoutMs");
        state.counters["rows"] = number_after(*answer, "rows");
    }
}
BENCHMARK(BM_PageFullRender)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Highest arrival rate (alerts/s) that the page absorbs with 1,000 held while
// the longest gap between animation frames stays under 100 ms.
void BM_PageAbsorb(benchmark::State& state) {
    const bool grouped = state.range(0) != 0;
    const std::string config = std::string("{\"mode\":\"absorb\",\"held\":1000,\"grouped\":") +
                               (grouped ? "true" : "false") + ",\"seconds\":2,\"rates\":[250,500,1000,2000,4000,8000]}";
    for (auto _ : state) {
        auto answer = run_page(state, config, 180);
        if (!answer) return;
        state.SetIterationTime(1.0);
        state.counters["best_alerts_per_s"] = number_after(*answer, "bestRate");
        // Per tried rate: the longest frame gap seen, and the share of the time
        // spent in the page's script (the rest is the engine's style, layout and
        // paint, and idle time).
        std::size_t at = 0;
        while ((at = answer->find("\"rate\":", at)) != std::string::npos) {
            const auto rate = std::to_string(static_cast<int>(number_after(*answer, "rate", at)));
            state.counters["gap_ms_at_" + rate] = number_after(*answer, "maxFrameGapMs", at);
            state.counters["script_pct_at_" + rate] = number_after(*answer, "scriptShare", at);
            at += 7;
        }
    }
    state.SetLabel(grouped ? "grouped view" : "normal view");
}
BENCHMARK(BM_PageAbsorb)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One batch of N arrivals handed to the page at once, as the window shell
// delivers the events that arrived while the page took the previous batch
// (at most max_alerts alerts of them), with M alerts held and max_alerts M
// (args N, M): the page's script time for the batch, and with the style and
// layout of the frame that shows it.
void BM_PageBatch(benchmark::State& state) {
    const std::string held = std::to_string(state.range(1));
    const std::string config = "{\"mode\":\"batch\",\"held\":" + held + ",\"cap\":" + held +
                               ",\"batch\":" + std::to_string(state.range(0)) + ",\"repeats\":7}";
    for (auto _ : state) {
        auto answer = run_page(state, config, 120);
        if (answer) report_timed(state, *answer);
    }
}
BENCHMARK(BM_PageBatch)
    ->Args({100, 1000})
    ->Args({1000, 1000})
    ->Args({10000, 10000})
    ->Args({10000, 100000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Processor time of the page at a steady rate of arrivals, as a share of one
// core: the web process and this process (in the program's place: it
// delivers the events to the view, and draws the view in its window). Arg 1:
// with the arrival flash; 0: with the flash's grounds overridden by a style
// rule (the rows keep their tier grounds), for comparison. 1,000 alerts held,
// the table at the top, 10 alerts a second for 60 s after 5 s of warm-up.
void BM_PageSteadyCpu(benchmark::State& state) {
    const bool flash = state.range(0) != 0;
    const std::string config =
        std::string("{\"mode\":\"steady\",\"held\":1000,\"flash\":") + (flash ? "true" : "false") + "}";
    for (auto _ : state) {
        PageRunner* r = runner();
        if (!r) {
            state.SkipWithError("no display: run under scripts/with-session.sh");
            return;
        }
        // TALLYVANE_PAGE_BENCH_STEADY_SECONDS shortens the measured span for a
        // quick look; the figures to report are those of the full minute.
        int seconds = 60;
        if (const char* s = std::getenv("TALLYVANE_PAGE_BENCH_STEADY_SECONDS"); s && std::atoi(s) > 0)
            seconds = std::atoi(s);
        auto figures = r->run_steady(config, 10, 5, seconds);
        if (!figures) {
            state.SkipWithError("the page did not get ready, or no single web process was found");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["web_cpu_pct"] = figures->web_percent;
        state.counters["ui_cpu_pct"] = figures->ui_percent;
        state.counters["arrivals"] = figures->arrivals;
    }
    state.SetLabel(flash ? "with the arrival flash" : "flash turned off");
}
BENCHMARK(BM_PageSteadyCpu)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

#else
namespace {
void BM_PageFullRender(benchmark::State& state) {
    for (auto _ : state) state.SkipWithError("built without the window libraries");
}
BENCHMARK(BM_PageFullRender);
}  // namespace
#endif
