/*
 * Starts the program: raises the descriptor limit, installs logging, builds the application
 * context on a thread of its own with an 8 MiB stack, then builds and runs the window shell on the
 * calling thread. The context thread writes into a ContextSlot owned by the caller, which joins
 * the thread before it reads the slot. Both ways out end in std::_Exit, so streams and the logger
 * are flushed by hand first.
 */
#include "app/program/program.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/commands/commands.hpp"
#include "app/state/startup.hpp"
#include "app/commands/url_launcher.hpp"
#include "core/descriptor_limit.hpp"
#include "core/log.hpp"
#include "ui/shell/library_log.hpp"
#include "ui/shell/shell.hpp"

namespace tallyvane {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "gen-app-context";

struct ContextSlot {
    std::optional<ui::AppContext> context;
    std::string failure;
};

// Catches every exception, because one escaping a thread's start function would end the process
// through std::terminate. Instead the slot keeps the text, and the caller finds the context empty.
void* context_thread(void* arg) {
    auto* slot = static_cast<ContextSlot*>(arg);
    try {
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

// std::_Exit runs no destructors or atexit handlers and flushes nothing, so all C streams are
// flushed just before it.
[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(nullptr);
    std::_Exit(101);
}

}  // namespace

ui::AppContext build_app_context_on_thread() {
    ContextSlot slot;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, context_thread, &slot);
    pthread_attr_destroy(&attr);
    // pthread_create returns the error number instead of setting errno, so rc itself goes to
    // strerror.
    if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_setname_np(thread, kContextThreadName);
    // The slot lives on this frame, so the join must come before it is read or this function
    // returns.
    pthread_join(thread, nullptr);
    if (!slot.context) fatal("the generated application context failed during its creation");
    return std::move(*slot.context);
}

int run(const RunOptions& options) {
    // First, while this is the only thread: every thread and socket made
    // later has the raised limit.
    raise_descriptor_limit();
    log::install_stdout();
    ui::forward_library_logs();
    auto logger = log::get(log::kGuiTarget);
    logger->info("Starting Tallyvane GUI v2 - WebSocket mode");

    ui::AppContext context = build_app_context_on_thread();

    ui::ShellOptions shell_options;
    shell_options.automation = options.automation;
    shell_options.automation_name = "tallyvane-test-host";
    // Links of the page open through the same launcher as the chart command.
    shell_options.open_link = [](const std::string& url) { open_url_in_background(url); };
    host::InvokeHandler handler = invoke_handler;
    if (options.extra_commands) {
        // The extra handler goes first; through the short-circuit, the dispatcher only sees a call
        // the extra one answered false for.
        handler = [extra = options.extra_commands](host::InvokeCall& call) {
            return extra(call) || invoke_handler(call);
        };
    }
    auto setup = [alert_feed = options.alert_feed](host::AppHandle& app) { setup_closure(app, alert_feed); };
    auto shell = ui::Shell::build(std::move(context), std::move(setup), std::move(handler), shell_options);
    if (!shell) fatal("error while running tallyvane application: " + shell.error());
    int status = (*shell)->run();
    logger->flush();
    std::fflush(nullptr);
    // The background tasks end with the process: nothing waits for them.
    std::_Exit(status);
}

}  // namespace tallyvane
