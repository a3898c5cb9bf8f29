#include "ui/shell/shell.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/log.hpp"
#include "core/version.hpp"
#include "ui/shell/gui_thread.hpp"
#include "ui/bridge/page_calls.hpp"
#include "ui/bridge/page_origin.hpp"
#include "ui/bridge/page_wire.hpp"
#include "ui/shell/render_policy.hpp"
#include "ui/shell/shell_core.hpp"
#include "ui/shell/window_ops.hpp"

namespace tallyvane::ui {

using host::AppHandle;
using host::InvokeHandler;
using host::SetupHook;
using host::WindowOps;

namespace {

// The most event text one delivery carries (but for a single larger event);
// what is left waits for the next delivery, which follows the page's answer
// at once. The view copies a delivery several times on its way into the
// page, each time into fresh memory, and the page handles it in one task: in
// a burst, texts of tens of megabytes held the page for over a second each;
// deliveries of this size take in as many alerts a second in shorter tasks.
constexpr std::size_t kDeliveryBytes = 4u << 20;
// A page whose web process ends again this soon after its reload is loaded
// again only once this time has passed since that reload, so a page that
// takes its process down at every load cannot start processes in a loop.
constexpr gint64 kReloadSpacingUs = 5 * G_USEC_PER_SEC;

// The view shows a new document or none: it has no handlers, and the answer
// of a batch sent to the old one is not waited for.
void forget_page(WindowEntry& w) {
    w.listeners.clear();
    w.delivering = false;
    ++w.page_generation;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* w = static_cast<WindowEntry*>(data);
    forget_page(*w);
    w->core->deliver_waiting();
}

void load_page(WindowEntry& w) {
    w.last_reload_us = g_get_monotonic_time();
    webkit_web_view_load_uri(w.view, w.page_uri.c_str());
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "it was terminated";
    }
    return "unknown reason";
}

// The page's web process has ended: the window would stay blank and dead,
// so the page is loaded again (it subscribes and reads the held state as at
// its first load). Events emitted meanwhile find no handler and are dropped.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    ShellCore* core = w->core;
    forget_page(*w);
    if (!core->running || w->window == nullptr) return;
    const gint64 since = g_get_monotonic_time() - w->last_reload_us;
    const gint64 wait_us = since < kReloadSpacingUs ? kReloadSpacingUs - since : 0;
    log::get(log::kGuiTarget)
        ->warn("The web process of window {} ended ({}); reloading the page{}", w->label, termination_text(reason),
               wait_us > 0 ? fmt::format(" in {} ms", wait_us / 1000) : std::string());
    core->deliver_waiting();
    if (wait_us == 0) {
        load_page(*w);
        return;
    }
    struct Later {
        std::weak_ptr<ShellCore> core;
        std::string label;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait_us / 1000),
        +[](gpointer p) -> gboolean {
            auto* later = static_cast<Later*>(p);
            if (auto core = later->core.lock(); core && core->running)
                if (auto* w = core->find(later->label); w && w->view) load_page(*w);
            return G_SOURCE_REMOVE;
        },
        new Later{core->weak_from_this(), w->label}, +[](gpointer p) { delete static_cast<Later*>(p); });
}

void on_view_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<WindowEntry*>(data)->window); }

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    ShellCore* core = w->core;
    // The view and its content manager outlive this entry for a moment:
    // their signals no longer reach it.
    if (w->view) g_signal_handlers_disconnect_by_data(w->view, w);
    if (w->content) g_signal_handlers_disconnect_by_data(w->content, w);
    {
        std::lock_guard lock(core->ops_mu);
        core->window_ops.erase(w->label);
    }
    for (auto it = core->windows.begin(); it != core->windows.end(); ++it)
        if (it->get() == w) {
            w->window = nullptr;
            w->view = nullptr;
            core->windows.erase(it);
            break;
        }
    // A batch this page had not answered no longer holds up the others.
    core->deliver_waiting();
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* core = static_cast<ShellCore*>(data);
    return core->windows.empty() ? nullptr : core->windows.front()->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* core = static_cast<ShellCore*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, core->options.automation_name.c_str());
    webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionMicro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), core);
}

}  // namespace

WindowEntry* ShellCore::find(const std::string& label) {
    for (auto& w : windows)
        if (w->label == label) return w.get();
    return nullptr;
}

void ShellCore::emit(std::string_view event, std::string payload_json) {
    if (!running) return;
    if (!event_fits_batch(event, payload_json)) return;
    bool wake = false;
    {
        std::lock_guard lock(events_mu);
        waiting.push(event, std::move(payload_json));
        wake = !std::exchange(delivery_due, true);
    }
    // One wake-up of the GUI thread per batch, however many events join it.
    if (wake)
        GuiQueue::get().push([weak = weak_from_this()] {
            if (auto core = weak.lock()) core->deliver_waiting();
        });
}

void ShellCore::limit_waiting(std::string_view event, std::size_t most) {
    std::lock_guard lock(events_mu);
    if (const std::size_t* current = waiting.bound_of(event); current && *current == most) return;
    waiting.bound(event, most);
}

namespace {

// What the answer of one batch needs to find its page again.
struct BatchTicket {
    std::weak_ptr<ShellCore> core;
    std::string label;
    std::uint64_t generation;
};

void on_batch_done(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BatchTicket> ticket(static_cast<BatchTicket*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    // A page that went away meanwhile answers with an error; either way it
    // has taken the batch.
    if (error) g_error_free(error);
    if (auto core = ticket->core.lock()) core->batch_taken(ticket->label, ticket->generation);
}

}  // namespace

void ShellCore::deliver_waiting() {
    for (auto& w : windows)
        if (w->delivering) return;  // that page's answer delivers what waits then
    // When no page takes any of a delivery's events (none listens to them, or
    // no page is shown), they are dropped and the next ones go at once: no
    // answer will come to set them off.
    for (bool more = true; more;) {
        std::vector<host::PageEventQueue::Event> batch;
        {
            std::lock_guard lock(events_mu);
            batch = waiting.take(kDeliveryBytes);
            more = !waiting.empty();
            delivery_due = false;
        }
        if (batch.empty()) return;
        bool sent = false;
        for (auto& w : windows)
            if (w->view && is_app_uri(webkit_web_view_get_uri(w->view))) sent = send_batch(*w, batch) || sent;
        if (sent) return;
    }
}

bool ShellCore::send_batch(WindowEntry& w, const std::vector<host::PageEventQueue::Event>& batch) {
    // The events as one text: name and payload of each in turn, every field
    // ended by kFieldEnd. It is written once, into a buffer of its full size
    // that the call's argument then owns: a batch can be megabytes, and each
    // copy or check of it delays the page.
    std::vector<const host::PageEventQueue::Event*> sent;
    sent.reserve(batch.size());
    for (const auto& e : batch) {
        auto it = w.listeners.find(e.name);
        if (it == w.listeners.end() || it->second <= 0) continue;
        sent.push_back(&e);
    }
    if (sent.empty()) return false;
    const std::size_t size = batch_text_size(sent);
    char* text = static_cast<char*>(g_malloc(size + 1));
    *write_batch_text(sent, text) = '\0';
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    // Trusted as it stands: emit() let in only valid UTF-8 payloads without a
    // NUL, under names of ASCII letters, digits and - : _ /.
    GVariant* body = g_variant_new_from_data(G_VARIANT_TYPE_STRING, text, size + 1, TRUE, g_free, text);
    g_variant_builder_add(&args, "{sv}", "b", body);
    // Held by us for the call: the view only reads the arguments, so a
    // floating value handed over would never be freed.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    w.delivering = true;
    webkit_web_view_call_async_javascript_function(w.view, kEventDelivery, -1, arguments, nullptr, nullptr, nullptr,
                                                   on_batch_done,
                                                   new BatchTicket{weak_from_this(), w.label, w.page_generation});
    g_variant_unref(arguments);
    return true;
}

void ShellCore::batch_taken(const std::string& label, std::uint64_t generation) {
    WindowEntry* w = find(label);
    if (w == nullptr || w->page_generation != generation || !w->delivering) return;
    w->delivering = false;
    deliver_waiting();
}

std::shared_ptr<WindowOps> ShellCore::window(std::string_view label) {
    std::lock_guard lock(ops_mu);
    auto it = window_ops.find(std::string(label));
    return it == window_ops.end() ? nullptr : it->second;
}

void ShellCore::create_window(const WindowConfig& config) {
    auto entry = std::make_unique<WindowEntry>();
    WindowEntry* w = entry.get();
    w->core = this;
    w->label = config.label;
    w->ops = make_window_ops(weak_from_this(), config.label);
    w->view_ops = make_web_view_ops(weak_from_this(), config.label);

    w->content = webkit_user_content_manager_new();
    if (context.config.global_api) {
        const std::string allowed = std::string(kAppOrigin) + "/*";
        const char* allow_list[] = {allowed.c_str(), nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(context.global_api_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(w->content, script);
        webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kMessageHandler, nullptr);
    g_signal_connect(w->content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(on_script_message), w);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    apply_acceleration_policy(settings);
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                           w->content, "settings", settings, "website-policies", policies,
                                           "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(policies);
    g_object_unref(w->content);  // the view holds it
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
    if (options.automation) g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);

    // The load is requested before the window is built: it starts the web
    // process, whose own start is the longest step before the first page,
    // so the window is built while that process starts. The page is served
    // once the GUI thread is back in the event loop.
    w->page_uri = std::string(kAppOrigin) + "/" + (config.page == "index.html" ? "" : config.page);
    load_page(*w);

    w->window = gtk_application_window_new(app);
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_set_title(win, config.title.c_str());
    gtk_window_set_default_size(win, config.width, config.height);
    if (config.min_width > 0 || config.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = config.min_width;
        hints.min_height = config.min_height;
        gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(win, config.resizable);
    gtk_window_set_decorated(win, config.decorations);
    gtk_window_set_deletable(win, config.closable);
    gtk_window_set_keep_above(win, config.always_on_top);
    gtk_window_set_accept_focus(win, config.focus);
    const Icon& icon = context.default_icon;
    if (!icon.rgba.empty()) {
        GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
        gtk_window_set_icon(win, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(pixels);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroy), w);

    {
        std::lock_guard lock(ops_mu);
        window_ops[w->label] = w->ops;
    }
    windows.push_back(std::move(entry));

    if (config.maximized) gtk_window_maximize(win);
    if (config.fullscreen) gtk_window_fullscreen(win);
    if (config.visible) gtk_widget_show_all(w->window);
}

void ShellCore::on_activate() {
    for (const auto& config : context.config.windows) create_window(config);
    AppHandle handle(shared_from_this());
    if (setup) setup(handle);
}

struct Shell::Impl {
    std::shared_ptr<ShellCore> core;
};

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() = default;

Result<std::unique_ptr<Shell>> Shell::build(AppContext context, SetupHook setup, InvokeHandler handler,
                                            ShellOptions options) {
    apply_render_environment(machine_has_gpu_render_node());
    if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
    GuiPoll::install();
    auto impl = std::make_unique<Impl>();
    impl->core =
        std::make_shared<ShellCore>(std::move(context), std::move(setup), std::move(handler), std::move(options));
    ShellCore* core = impl->core.get();

    core->web_context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(core->web_context, kAppScheme, on_scheme_request, core, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(core->web_context),
                                                          kAppScheme);
    if (core->options.automation) {
        webkit_web_context_set_automation_allowed(core->web_context, TRUE);
        g_signal_connect(core->web_context, "automation-started", G_CALLBACK(on_automation_started), core);
    }

    core->app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(core->app, "activate",
                     G_CALLBACK(+[](GtkApplication*, gpointer data) { static_cast<ShellCore*>(data)->on_activate(); }),
                     core);
    return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

int Shell::run() {
    int status = g_application_run(G_APPLICATION(impl_->core->app), 0, nullptr);
    impl_->core->running = false;
    return status;
}

AppHandle Shell::handle() const { return AppHandle(impl_->core); }

}  // namespace tallyvane::ui
