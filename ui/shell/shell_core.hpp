// The running shell, shared by the shell's own sources (not by the rest of
// the program): ShellCore, the application core behind host::AppHandle, and
// WindowEntry, one window with its view and its page. Both belong to the GUI
// thread, but for running and the members marked as guarded by a lock.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/app_handle.hpp"
#include "host/page_event_queue.hpp"
#include "ui/shell/shell.hpp"

namespace tallyvane::ui {

struct WindowEntry;

class ShellCore final : public host::detail::AppCore, public std::enable_shared_from_this<ShellCore> {
public:
    ShellCore(AppContext ctx, host::SetupHook setup, host::InvokeHandler handler, ShellOptions options)
        : context(std::move(ctx)), setup(std::move(setup)), handler(std::move(handler)), options(std::move(options)) {}

    void emit(std::string_view event, std::string payload_json) override;
    void limit_waiting(std::string_view event, std::size_t most) override;
    std::shared_ptr<host::WindowOps> window(std::string_view label) override;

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
    host::SetupHook setup;
    host::InvokeHandler handler;
    ShellOptions options;

    std::atomic<bool> running{true};
    GtkApplication* app = nullptr;
    WebKitWebContext* web_context = nullptr;
    std::vector<std::unique_ptr<WindowEntry>> windows;  // GUI thread only

    std::mutex ops_mu;
    std::unordered_map<std::string, std::shared_ptr<host::WindowOps>> window_ops;

    // The page events that wait for the pages, and whether the GUI thread is
    // due to deliver them (woken, or a page's answer to come).
    std::mutex events_mu;
    host::PageEventQueue waiting;  // guarded by events_mu
    bool delivery_due = false;     // guarded by events_mu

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
    std::shared_ptr<host::WindowOps> ops;
    std::shared_ptr<host::WebViewOps> view_ops;
    std::string page_uri;  // the page the view shows
    // A batch of events is with the page and its answer has not come back.
    bool delivering = false;
    // Counts the pages of the view (a new document, a reload): answers of
    // batches sent to an earlier one are not waited for.
    std::uint64_t page_generation = 0;
    gint64 last_reload_us = 0;
};

}  // namespace tallyvane::ui
