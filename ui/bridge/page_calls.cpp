#include "ui/bridge/page_calls.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "host/invoke.hpp"
#include "ui/shell/gui_thread.hpp"
#include "ui/bridge/page_origin.hpp"
#include "ui/bridge/page_wire.hpp"
#include "ui/shell/shell_core.hpp"

namespace tallyvane::ui {

using host::AppHandle;
using host::InvokeCall;
using host::Responder;

namespace {

std::string take_string(char* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

// The page's pending call: its reply is settled on the GUI thread with the
// JSON text {"ok": value} or {"error": text}, sent as the reply's error
// message. That way of answering takes a plain text and makes no script
// value in this process: no script context of ours is made, kept or let go
// of for an answer, however late it comes (a value needs a context, and the
// view's own context of the call is dropped after some quiet seconds, while
// a context of our own is a second script engine beside the view's). The
// page's __HOST__ reads the wrapped text from the rejection it receives.
// The reply object is all the call keeps; an answer that comes after the
// page was loaded again or the window closed goes to a reply whose page is
// gone, which the view drops.
Responder make_page_responder(WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    return Responder([reply](bool ok, std::string text) {
        std::string wrapped = reply_text(ok, std::move(text));
        post_to_gui([reply, wrapped = std::move(wrapped)] {
            webkit_script_message_reply_return_error_message(reply, wrapped.c_str());
            GuiPoll::touch();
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

}  // namespace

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
            if (auto it = w->listeners.find(event); it != w->listeners.end() && --it->second <= 0)
                w->listeners.erase(it);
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

}  // namespace tallyvane::ui
