/*
 * Starts the application: installs logging, builds the generated UI context on its own thread with
 * an 8 MiB stack, then builds and runs the shell, whose setup hook loads the settings, creates the
 * shared state and spawns the cache writer and the three feed tasks. Setup removes temporary files
 * of interrupted writes of the alert cache and settings file before either is read. Startup
 * failures print to stderr and exit with status 101; the normal end also uses std::_Exit, so
 * background tasks are never joined and static destructors do not run.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "app/alert_cache.hpp"
#include "app/alert_feed.hpp"
#include "app/app_state.hpp"
#include "app/atomic_file.hpp"
#include "app/server_addresses.hpp"
#include "app/ws_feeds.hpp"
#include "app/settings.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/version.hpp"

namespace tallyvane {
namespace {

// The context thread is joined right away, so it adds no concurrency; what it changes is the stack
// size the build runs on and the thread's name.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "gen-app-context";

// Written only by the context thread and read only after pthread_join, which orders those writes
// before the reads, so no lock is needed.
struct ContextSlot {
    std::optional<ui::AppContext> context;
    std::string failure;
};

void* context_thread(void* arg) {
    auto* slot = static_cast<ContextSlot*>(arg);
    try {
        // An exception escaping a pthread start routine would terminate the process, so each one
        // is caught, recorded and printed, leaving context empty.
        slot->context.emplace(ui::build_app_context());
    } catch (const std::exception& e) {
        slot->failure = e.what();
        std::fprintf(stderr, "thread '%s' failed: %s\n", kContextThreadName, e.what());
    } catch (...) {
        slot->failure = "unknown failure";
        std::fprintf(stderr, "thread '%s' failed\n", kContextThreadName);
    }
    return nullptr;
}

[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    // std::_Exit skips the normal flushing of C streams, so every stream is flushed here first.
    std::fflush(nullptr);
    std::_Exit(101);
}

// The alert, pattern and news feed tasks, in this order, each with its own
// clones of the shared handles; the addresses carry no key (the tasks append
// it before each connection).
void start_feeds(ui::AppHandle& app, const AppState& state, AppStateReceivers receivers,
                 const RuntimeSettings& settings, const AlertFeedOptions& alert_feed) {
    auto logger = log::get(log::kGuiTarget);
    // One handle shared by all three feed tasks.
    auto emitter = std::make_shared<ui::AppHandle>(app);
    const std::string base = settings.api_url_or_default();

    // Only the alert feed receives protocol and quic_url, so only it can connect over QUIC; it
    // also gets the shared settings, the cache signal and the options passed to run.
    ReconnectConfig first{derive_ws_url(base, kAlertFeedPath), settings.api_key, settings.protocol,
                          settings.quic_url};
    rt::spawn(start_consumer(emitter, std::move(first), std::move(receivers.reconnect_rx), state.alerts,
                             state.settings, state.cache_notify, state.alert_status, alert_feed));

    std::string pattern_url = derive_ws_url(base, kPatternFeedPath);
    logger->info("Starting pattern WebSocket consumer: {}", log::url_for_log(pattern_url));
    rt::spawn(start_pattern_consumer(emitter, std::move(pattern_url), settings.api_key, state.pattern_status,
                                     std::move(receivers.pattern_reconnect_rx)));

    std::string news_url = derive_ws_url(base, kNewsFeedPath);
    logger->info("Starting news WebSocket consumer: {}", log::url_for_log(news_url));
    rt::spawn(start_news_consumer(emitter, std::move(news_url), settings.api_key, state.news_status,
                                  std::move(receivers.news_reconnect_rx)));
}

}  // namespace

ui::AppContext build_app_context_on_thread() {
    ContextSlot slot;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    // slot lives on this stack frame; passing its address is sound because the thread is joined
    // before the frame ends.
    int rc = pthread_create(&thread, &attr, context_thread, &slot);
    pthread_attr_destroy(&attr);
    // pthread_create returns the error number rather than setting errno, hence strerror(rc).
    if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_setname_np(thread, kContextThreadName);
    pthread_join(thread, nullptr);
    // An empty context means the thread already printed why on stderr.
    if (!slot.context) fatal("the generated application context failed during its creation");
    return std::move(*slot.context);
}

void setup_closure(ui::AppHandle& app, const AlertFeedOptions& alert_feed) {
    auto logger = log::get(log::kGuiTarget);
    // Temporary files of writes that an earlier run was killed in go first.
    const std::filesystem::path cache_path = alert_cache_path();
    // Both cleanups precede load_alert_cache and load; the settings path is resolved through links
    // because save writes the file at the link's end, where its temporaries would lie.
    remove_unfinished_replacements(cache_path);
    if (auto settings_file = RuntimeSettings::settings_path())
        if (auto written = through_links(*settings_file)) remove_unfinished_replacements(*written);

    std::optional<RuntimeSettings> loaded = RuntimeSettings::load();
    if (!loaded) {
        logger->info("No saved settings found, using built-in defaults. Configure WebSocket URL in Settings.");
    } else {
        const auto path = RuntimeSettings::settings_path();
        logger->info("Loaded saved settings from {}", path ? "Some(" + debug_quoted(*path) + ")" : "None");
    }
    // With no usable file the built-in record is used, and then no API key is taken from the
    // secret store, since only load reads it.
    RuntimeSettings settings = loaded ? std::move(*loaded) : RuntimeSettings::built_in();

    // The three reconfiguration channels, the alert list read from the cache,
    // the wake-up signal, the three flags and the settings lock.
    auto [state, receivers] = make_app_state(settings, load_alert_cache(cache_path), cache_path);
    auto shared = std::make_shared<AppState>(std::move(state));
    // The same shared pointer feeds the cache writer and the feed tasks below.
    app.manage(shared);

    // A missing main window only skips the title, and a failed set_title is ignored.
    if (auto window = app.window("main")) (void)window->set_title(std::string("quillmere Redeziv v") + kVersionText);

    // The background tasks; nothing waits for them or keeps a handle.
    rt::spawn(start_cache_writer(cache_path, shared->alerts, shared->cache_notify));
    start_feeds(app, *shared, std::move(receivers), settings, alert_feed);
}

int run(const RunOptions& options) {
    log::install_stdout();
    ui::forward_library_logs();
    auto logger = log::get(log::kGuiTarget);
    logger->info("Starting Tallyvane GUI v2 - WebSocket mode");

    ui::AppContext context = build_app_context_on_thread();

    ui::ShellOptions shell_options;
    shell_options.automation = options.automation;
    shell_options.automation_name = "tallyvane-test-host";
    ui::InvokeHandler handler = invoke_handler;
    if (options.extra_commands)
        handler = [extra = options.extra_commands](ui::InvokeCall& call) { return extra(call) || invoke_handler(call); };
    // alert_feed is captured by value, so the hook does not depend on options still existing when
    // the shell calls it.
    auto setup = [alert_feed = options.alert_feed](ui::AppHandle& app) { setup_closure(app, alert_feed); };
    auto shell = ui::Shell::build(std::move(context), std::move(setup), std::move(handler), shell_options);
    if (!shell) fatal("error while running tallyvane application: " + shell.error());
    int status = (*shell)->run();
    // Flushed explicitly because std::_Exit below skips the normal flushing of logs and streams.
    logger->flush();
    std::fflush(nullptr);
    // The background tasks end with the process: nothing waits for them.
    std::_Exit(status);
}

}  // namespace tallyvane
