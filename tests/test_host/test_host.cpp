// The program as the end-to-end tests run it: the same entry, start-up and
// window shell as tallyvane-gui, with automation switched on so that a
// WebDriver session (WebKitWebDriver) can drive the page. Command-line
// arguments are ignored, as in the product.
//
// One command of its own, for tests that need back-end events in the page:
//   __HOST__.core.invoke("test:emit", {event: "new-alert", payload: {...}})
// emits the event with the payload (as compact JSON) through the
// application handle, exactly as the feed tasks do; resolves with null.
//   __HOST__.core.invoke("test:emit", {events: [{event, payload}, ...]})
// emits the events in this order, from a thread of its own as a feed task
// emits from its own (a burst, say); resolves with null once all are emitted.
//
// On SIGUSR2 each page reports what it shows in the log (see kPageReport).
//
// TALLYVANE_TEST_HOST_CA_FILE names a PEM file of certificate authorities
// that the alert feed clients trust besides the system's roots, so that the
// tests' own TLS servers on loopback (wss://, quic://) can be used. Only this
// host reads it; the product has no such setting.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json/src.hpp>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/program/program.hpp"
#include "core/log.hpp"

namespace {

// The name and payload text of one {event, payload} object, or nothing.
std::optional<std::pair<std::string, std::string>> event_of(const boost::json::value& v) {
    if (!v.is_object() || !v.as_object().contains("event") || !v.at("event").is_string()) return std::nullopt;
    const auto* payload = v.as_object().if_contains("payload");
    return std::make_pair(std::string(v.at("event").as_string()),
                          payload ? boost::json::serialize(*payload) : std::string("null"));
}

bool test_commands(tallyvane::host::InvokeCall& call) {
    if (call.name != "test:emit") return false;
    boost::system::error_code ec;
    auto args = boost::json::parse(call.args_json.value_or("{}"), ec);
    const auto* list = !ec && args.is_object() ? args.as_object().if_contains("events") : nullptr;
    if (list && list->is_array()) {
        std::vector<std::pair<std::string, std::string>> events;
        for (const auto& item : list->as_array()) {
            auto event = event_of(item);
            if (!event) {
                call.responder.reject("test:emit needs {events: [{event, payload}, ...]}");
                return true;
            }
            events.push_back(std::move(*event));
        }
        std::thread([app = call.app, events = std::move(events), responder = std::move(call.responder)]() mutable {
            for (auto& [name, payload] : events) app.emit(name, std::move(payload));
            responder.resolve("null");
        }).detach();
        return true;
    }
    auto event = ec ? std::nullopt : event_of(args);
    if (!event) {
        call.responder.reject("test:emit needs {event, payload}");
        return true;
    }
    call.app.emit(event->first, std::move(event->second));
    call.responder.resolve("null");
    return true;
}

// SIGUSR2 makes every page of the window report what it shows, as one log
// line "page report: {json}": an id of the document (the same until the
// page is loaded again), whether its start-up has wired the controls (the
// sort mark is drawn) and the symbols of the table's alerts from the top.
// Tests that cannot drive the page through WebDriver (which ends its session
// when the web process ends) read the page this way.
constexpr const char* kPageReport = R"JS(
(function () {
  if (!window.__testPageId) window.__testPageId = String(Math.random()).slice(2);
  var rows = Array.from(document.querySelectorAll('#alert-tbody tr.alert-row-1')).map(function (r) { return r.dataset.symbol; });
  return JSON.stringify({ page: window.__testPageId, wired: !!document.querySelector('th.sorted[data-sort="time"]'), rows: rows });
})()
)JS";

void on_page_report(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    auto logger = tallyvane::log::get("test_host");
    if (value) {
        gchar* text = jsc_value_to_string(value);
        logger->info("page report: {}", text ? text : "");
        g_free(text);
        g_object_unref(value);
    } else {
        logger->info("page report failed: {}", error ? error->message : "");
    }
    if (error) g_error_free(error);
}

gboolean report_pages(gpointer) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr; l = l->next) {
        if (!GTK_IS_BIN(l->data)) continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
        if (child != nullptr && WEBKIT_IS_WEB_VIEW(child))
            webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(child), kPageReport, -1, nullptr, nullptr, nullptr,
                                                on_page_report, nullptr);
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
}

std::string read_ca_file() {
    const char* path = std::getenv("TALLYVANE_TEST_HOST_CA_FILE");
    if (!path || !*path) return {};
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main() {
    g_unix_signal_add(SIGUSR2, report_pages, nullptr);
    tallyvane::RunOptions options;
    options.automation = true;
    options.extra_commands = test_commands;
    options.alert_feed.extra_ca_pem = read_ca_file();
    return tallyvane::run(options);
}
