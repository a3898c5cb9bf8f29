// The window shell under Xvfb (run inside scripts/with-session.sh):
//   StartToFirstPageMessage: from building the application context to the
//     first command call of the real page (its version badge call); each
//     iteration is a whole new shell with its own web process; the counter
//     first_ms is the first iteration alone, the cold start of a program.
//   InvokeRoundTrip: a page of its own times, with performance.now(), serial
//     __HOST__.core.invoke round trips (get_version, answered on the GUI
//     thread; and a command run as a task on the async run time) and 1000
//     task commands in flight at once.
//   BareScriptMessageRoundTrip: the floor under InvokeRoundTrip: a plain web
//     view whose script message handler answers every message at once with a
//     fixed text (none of the shell, its page API or the run time involved),
//     timed by the same kind of page loop with the same message shape.
//     Argument 1: the answer first goes to a plain worker thread and back to
//     the GUI thread (g_idle_add), the two thread hops of a task command.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/commands/commands.hpp"
#include "core/version.hpp"
#include "tools/asset_codec.hpp"
#include "types/json.hpp"
#include "ui/shell/app_context.hpp"
#include "ui/shell/shell.hpp"

using namespace tallyvane;
using Clock = std::chrono::steady_clock;

namespace {

void BM_StartToFirstPageMessage(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        std::optional<Clock::time_point> first;
        auto shell = ui::Shell::build(ui::build_app_context(), nullptr, [&](host::InvokeCall& call) {
            if (!first) {
                first = Clock::now();
                if (auto w = call.app.window("main")) (void)w->close();
            }
            return invoke_handler(call);
        });
        if (!shell) {
            state.SkipWithError(shell.error().c_str());
            return;
        }
        (*shell)->run();
        if (!first) {
            state.SkipWithError("the page sent no message");
            return;
        }
        const double seconds = std::chrono::duration<double>(*first - start).count();
        state.SetIterationTime(seconds);
        // The first iteration is the program's own start: later ones find GTK,
        // GL and the web context already set up in this process.
        if (!state.counters.count("first_ms")) state.counters["first_ms"] = seconds * 1000.0;
    }
}
BENCHMARK(BM_StartToFirstPageMessage)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

const std::string kBenchScript = R"JS(
(async function () {
  var invoke = window.__HOST__.core.invoke;
  var i, t;
  for (i = 0; i < 200; i++) await invoke("get_version");
  var n = 3000;
  t = performance.now();
  for (i = 0; i < n; i++) await invoke("get_version");
  var serialVersion = (performance.now() - t) * 1000 / n;
  t = performance.now();
  for (i = 0; i < n; i++) await invoke("bench_task");
  var serialTask = (performance.now() - t) * 1000 / n;
  var inflight = [];
  for (var round = 0; round < 5; round++) {
    t = performance.now();
    var calls = [];
    for (i = 0; i < 1000; i++) calls.push(invoke("bench_task"));
    await Promise.all(calls);
    inflight.push(performance.now() - t);
  }
  inflight.sort(function (a, b) { return a - b; });
  await invoke("bench_report", { serial_version_us: serialVersion, serial_task_us: serialTask,
                                 inflight_1000_ms: inflight[2] });
})();
)JS";

rt::Task<Result<std::string>> bench_task(host::InvokeCall&) { co_return std::string("null"); }
std::string version() { return "\"" + std::string(kVersionText) + "\""; }
constexpr Command kBenchTable[] = {{"bench_task", bench_task}, {"get_version", nullptr, version}};

void BM_InvokeRoundTrip(benchmark::State& state) {
    const std::string page = "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"></head><body><script>" + kBenchScript +
                             "</script></body></html>";
    const std::string compressed = tools::brotli_compress(page, 5);
    const ui::AssetEntry entries[] = {{"/index.html", compressed, page.size()}};
    for (auto _ : state) {
        ui::AppContext ctx = ui::build_app_context();
        ctx.assets = ui::AssetTable(entries, {}, {{"/index.html", {tools::script_hash(kBenchScript)}}});
        std::string report;
        auto shell = ui::Shell::build(std::move(ctx), nullptr, [&](host::InvokeCall& call) {
            if (call.name == "bench_report") {
                report = call.args_json.value_or("");
                call.responder.resolve("null");
                if (auto w = call.app.window("main")) (void)w->close();
                return true;
            }
            return dispatch_command(
                call, [](rt::Task<void> t) { rt::spawn(std::move(t)); }, kBenchTable);
        });
        if (!shell) {
            state.SkipWithError(shell.error().c_str());
            return;
        }
        (*shell)->run();
        auto v = json::Value::parse(report);
        if (!v) {
            state.SkipWithError("no report from the page");
            return;
        }
        state.counters["serial_version_us"] = v->find("serial_version_us")->as_double();
        state.counters["serial_task_us"] = v->find("serial_task_us")->as_double();
        state.counters["inflight_1000_ms"] = v->find("inflight_1000_ms")->as_double();
    }
}
BENCHMARK(BM_InvokeRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

const char* const kBareScript = R"JS(
(async function () {
  var channel = window.webkit.messageHandlers.bare;
  var i, t, n = 3000;
  var call = function () { return channel.postMessage(["get_version", "json", "{}", ""]); };
  for (i = 0; i < 200; i++) await call();
  t = performance.now();
  for (i = 0; i < n; i++) await call();
  var serial = (performance.now() - t) * 1000 / n;
  var inflight = [];
  for (var round = 0; round < 5; round++) {
    t = performance.now();
    var calls = [];
    for (i = 0; i < 1000; i++) calls.push(call());
    await Promise.all(calls);
    inflight.push(performance.now() - t);
  }
  inflight.sort(function (a, b) { return a - b; });
  channel.postMessage(JSON.stringify({ serial_us: serial, inflight_1000_ms: inflight[2] }));
})();
)JS";

struct BareRun {
    GMainLoop* loop = nullptr;
    std::string report;
    bool hop = false;
    // The worker thread of the hop variant.
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<WebKitScriptMessageReply*, JSCContext*>> work;
    bool stop = false;
};

void bare_answer(WebKitScriptMessageReply* reply, JSCContext* js) {
    JSCValue* answer = jsc_value_new_string(js, ("{\"ok\":" + version() + "}").c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
}

void bare_worker(BareRun* run) {
    std::unique_lock lock(run->mu);
    for (;;) {
        run->cv.wait(lock, [&] { return run->stop || !run->work.empty(); });
        if (run->work.empty()) return;
        auto* item = new std::pair<WebKitScriptMessageReply*, JSCContext*>(run->work.front());
        run->work.pop_front();
        g_idle_add(
            [](gpointer p) -> gboolean {
                auto* item = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(p);
                bare_answer(item->first, item->second);
                webkit_script_message_reply_unref(item->first);
                g_object_unref(item->second);
                delete item;
                return G_SOURCE_REMOVE;
            },
            item);
    }
}

gboolean on_bare_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* run = static_cast<BareRun*>(data);
    if (jsc_value_is_string(message)) {
        char* text = jsc_value_to_string(message);
        run->report = text;
        g_free(text);
        g_main_loop_quit(run->loop);
    }
    if (!run->hop) {
        bare_answer(reply, jsc_value_get_context(message));
        return TRUE;
    }
    webkit_script_message_reply_ref(reply);
    {
        std::lock_guard lock(run->mu);
        run->work.emplace_back(reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
    }
    run->cv.notify_one();
    return TRUE;
}

void BM_BareScriptMessageRoundTrip(benchmark::State& state) {
    if (!gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("cannot open the display");
        return;
    }
    const std::string page =
        std::string("<!DOCTYPE html><html><body><script>") + kBareScript + "</script></body></html>";
    for (auto _ : state) {
        BareRun run;
        run.hop = state.range(0) == 1;
        std::thread worker(bare_worker, &run);
        run.loop = g_main_loop_new(nullptr, FALSE);
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_bare_message), &run);
        WebKitWebContext* web_context = webkit_web_context_new();
        GtkWidget* view = GTK_WIDGET(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show_all(window);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://localhost/");
        g_main_loop_run(run.loop);
        {
            std::lock_guard lock(run.mu);
            run.stop = true;
        }
        run.cv.notify_one();
        worker.join();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        gtk_widget_destroy(window);
        g_object_unref(content);
        g_object_unref(web_context);
        g_main_loop_unref(run.loop);
        auto v = json::Value::parse(run.report);
        if (!v) {
            state.SkipWithError("no report from the page");
            return;
        }
        state.counters["serial_us"] = v->find("serial_us")->as_double();
        state.counters["inflight_1000_ms"] = v->find("inflight_1000_ms")->as_double();
    }
}
BENCHMARK(BM_BareScriptMessageRoundTrip)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
