#include "ui/shell.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "core/log.hpp"
#include "core/version.hpp"
#include "host/page_event_queue.hpp"
#include "ui/asset_server.hpp"
#include "ui/gui_thread.hpp"
#include "ui/page_wire.hpp"
#include "ui/render_policy.hpp"

namespace tallyvane::ui {

using host::AppHandle;
using host::InvokeCall;
using host::InvokeHandler;
using host::Responder;
using host::SetupHook;
using host::WebViewOps;
using host::WindowOps;
using host::kWindowGoneError;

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

// True for addresses of the application's own origin.
bool is_app_uri(const char* uri) {
    if (uri == nullptr) return false;
    const std::string prefix = std::string(kAppOrigin) + "/";
    return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

bool is_web_uri(const char* uri) {
    if (uri == nullptr) return false;
    char* scheme = g_uri_parse_scheme(uri);
    bool web = scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
    g_free(scheme);
    return web;
}

std::string take_string(char* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The running shell

struct WindowEntry;

class ShellCore final : public host::detail::AppCore, public std::enable_shared_from_this<ShellCore> {
public:
    ShellCore(AppContext ctx, SetupHook setup, InvokeHandler handler, ShellOptions options)
        : context(std::move(ctx)), setup(std::move(setup)), handler(std::move(handler)), options(std::move(options)) {}

    void emit(std::string_view event, std::string payload_json) override;
    void limit_waiting(std::string_view event, std::size_t most) override;
    std::shared_ptr<WindowOps> window(std::string_view label) override;

    // Hands what waits to the pages (GUI thread): once no page is still
    // taking a batch, each page gets the waiting events it listens to in one
    // call; the events no page listens to are dropped.
    void deliver_waiting();
    // Sends the page of w the events of batch that it listens to, in one
    // call (GUI thread); false when it listens to none of them.
    bool send_batch(WindowEntry& w, const std::vector<host::PageEventQueue::Event>& batch);
    // A page took its batch (GUI thread); generation tells an answer of the
    // current page from one of a page that has gone since.
    void batch_taken(const std::string& label, std::uint64_t generation);

    AppContext context;
    SetupHook setup;
    InvokeHandler handler;
    ShellOptions options;

    std::atomic<bool> running{true};
    GtkApplication* app = nullptr;
    WebKitWebContext* web_context = nullptr;
    std::vector<std::unique_ptr<WindowEntry>> windows;  // GUI thread only

    std::mutex ops_mu;
    std::unordered_map<std::string, std::shared_ptr<WindowOps>> window_ops;

    // The page events that wait for the pages, and whether the GUI thread is
    // due to deliver them (woken, or a page's answer to come).
    std::mutex events_mu;
    host::PageEventQueue waiting;     // guarded by events_mu
    bool delivery_due = false;        // guarded by events_mu

    WindowEntry* find(const std::string& label);
    void create_window(const WindowConfig& config);
    void on_activate();
};

struct WindowEntry {
    ShellCore* core = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::unordered_map<std::string, int> listeners;  // event name -> handlers of the current page
    std::shared_ptr<WindowOps> ops;
    std::shared_ptr<WebViewOps> view_ops;
    std::string page_uri;  // the page the view shows
    // A batch of events is with the page and its answer has not come back.
    bool delivering = false;
    // Counts the pages of the view (a new document, a reload): answers of
    // batches sent to an earlier one are not waited for.
    std::uint64_t page_generation = 0;
    gint64 last_reload_us = 0;
};

WindowEntry* ShellCore::find(const std::string& label) {
    for (auto& w : windows)
        if (w->label == label) return w.get();
    return nullptr;
}

namespace {

class ShellWindowOps final : public WindowOps {
public:
    ShellWindowOps(std::weak_ptr<ShellCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
    std::string label() const override { return label_; }

    Result<void> set_title(std::string title) override {
        return on_window([title = std::move(title)](WindowEntry& w) {
            gtk_window_set_title(GTK_WINDOW(w.window), title.c_str());
        });
    }
    Result<void> set_always_on_top(bool on_top) override {
        return on_window([on_top](WindowEntry& w) { gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top); });
    }
    Result<void> close() override {
        return on_window([](WindowEntry& w) { gtk_window_close(GTK_WINDOW(w.window)); });
    }

private:
    Result<void> on_window(std::function<void(WindowEntry&)> f) {
        auto core = core_.lock();
        if (!core || !core->running) return make_error(kWindowGoneError);
        post_to_gui([weak = core_, label = label_, f = std::move(f)] {
            auto core = weak.lock();
            if (!core) return;
            if (auto* w = core->find(label); w && w->window) f(*w);
        });
        return {};
    }

    std::weak_ptr<ShellCore> core_;
    std::string label_;
};

class ShellWebViewOps final : public WebViewOps {
public:
    ShellWebViewOps(std::weak_ptr<ShellCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
    Result<void> open_inspector() override {
        auto core = core_.lock();
        if (!core || !core->running) return make_error(kWindowGoneError);
        post_to_gui([weak = core_, label = label_] {
            auto core = weak.lock();
            if (!core) return;
            if (auto* w = core->find(label)) webkit_web_inspector_show(webkit_web_view_get_inspector(w->view));
        });
        return {};
    }

private:
    std::weak_ptr<ShellCore> core_;
    std::string label_;
};

// The script context in which the answers to the page's calls are made: one
// of the shell's own, made on the GUI thread at the first answer and kept
// for the whole process. A call's message comes in a context that the view
// owns and lets go of after some quiet seconds; an answer kept waiting
// longer (a server command that runs into its deadline) must not hold that
// context, or dropping it would tear down a script engine from inside the
// answer's GUI task. An answer needs only a context to carry its text.
JSCContext* reply_context() {
    static JSCContext* context = jsc_context_new();  // lives for the whole process
    return context;
}

// The page's pending call: its reply is settled on the GUI thread with the
// JSON text {"ok": value} or {"error": text}. The reply object is all it
// keeps; an answer that comes after the page was loaded again or the window
// closed goes to a reply whose page is gone, which the view drops.
Responder make_page_responder(WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    return Responder([reply](bool ok, std::string text) {
        std::string wrapped = reply_text(ok, std::move(text));
        post_to_gui([reply, wrapped = std::move(wrapped)] {
            JSCValue* value = jsc_value_new_string(reply_context(), wrapped.c_str());
            webkit_script_message_reply_return_value(reply, value);
            GuiPoll::touch();
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
        });
    });
}

std::string array_item(JSCValue* array, guint index) {
    JSCValue* item = jsc_value_object_get_property_at_index(array, index);
    std::string out;
    if (item && jsc_value_is_string(item)) out = take_string(jsc_value_to_string(item));
    if (item) g_object_unref(item);
    return out;
}

// A string message in the packed form, read as the bytes the page sent (its
// NULs included).
std::optional<PageCall> read_packed_call(JSCValue* message) {
    GBytes* data = jsc_value_to_string_as_bytes(message);
    if (data == nullptr) return std::nullopt;
    gsize size = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(data, &size));
    std::optional<PageCall> call = parse_packed_call(std::string_view(p ? p : "", size));
    g_bytes_unref(data);
    return call;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    GuiPoll::touch();
    auto* w = static_cast<WindowEntry*>(data);
    ShellCore& core = *w->core;
    Responder responder = make_page_responder(reply);

    // Only the application's own page may call the back end.
    if (!is_app_uri(webkit_web_view_get_uri(w->view))) {
        responder.reject("commands are served only to the application's own page");
        return TRUE;
    }
    PageCall page_call;
    if (jsc_value_is_string(message)) {
        std::optional<PageCall> packed = read_packed_call(message);
        if (!packed) {
            responder.reject("malformed call");
            return TRUE;
        }
        page_call = std::move(*packed);
    } else if (jsc_value_is_array(message)) {
        // The form of a call whose name or event name holds a NUL:
        // [name, "json" or "bytes", payload, event].
        page_call.name = array_item(message, 0);
        page_call.bytes = array_item(message, 1) == "bytes";
        page_call.payload = array_item(message, 2);
        page_call.event = array_item(message, 3);
    } else {
        responder.reject("malformed call");
        return TRUE;
    }
    auto& [name, bytes, event, payload] = page_call;

    if (name.rfind("plugin:", 0) == 0) {
        if (!core.context.permissions.allows(w->label, name)) {
            responder.reject(fmt::format("{} not allowed on window {}", name, w->label));
        } else if (name == "plugin:event|listen") {
            ++w->listeners[event];
            responder.resolve("null");
        } else if (name == "plugin:event|unlisten") {
            if (auto it = w->listeners.find(event); it != w->listeners.end() && --it->second <= 0) w->listeners.erase(it);
            responder.resolve("null");
        } else {
            responder.reject(fmt::format("{} not found", name));
        }
        return TRUE;
    }

    InvokeCall call{std::move(name),
                    bytes ? std::nullopt : std::optional<std::string>(payload.empty() ? "{}" : payload),
                    AppHandle(core.shared_from_this()),
                    w->ops,
                    w->view_ops,
                    std::move(responder)};
    if (!core.handler || !core.handler(call)) call.responder.reject(fmt::format("Command {} not found", call.name));
    return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* core = static_cast<ShellCore*>(data);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    std::string path = uri ? g_uri_get_path(uri) : "";
    bool local = host != nullptr && std::strcmp(host, "localhost") == 0;
    if (uri) g_uri_unref(uri);

    std::optional<AssetResponse> answer;
    if (local) answer = serve_asset(core->context.assets, core->context.config.content_security_policy, path);
    if (!answer) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = answer->body.size();
    GBytes* bytes = g_bytes_new(answer->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
    if (answer->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", answer->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Keeps the view on the application's origin: other addresses are refused,
// and a link or new window meant for the web that the user asked for opens in
// the user's browser, through the program's launcher.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const auto& open_link = static_cast<WindowEntry*>(data)->core->options.open_link;
    if ((new_window || link) && webkit_navigation_action_is_user_gesture(action) && is_web_uri(uri) && open_link)
        open_link(uri);
    return TRUE;
}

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
        G_PRIORITY_DEFAULT, static_cast<guint>(wait_us / 1000), +[](gpointer p) -> gboolean {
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
    w->ops = std::make_shared<ShellWindowOps>(weak_from_this(), config.label);
    w->view_ops = std::make_shared<ShellWebViewOps>(weak_from_this(), config.label);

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
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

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
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                      icon.width * 4);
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
    impl->core = std::make_shared<ShellCore>(std::move(context), std::move(setup), std::move(handler), std::move(options));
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
