// The GUI thread's side of the threads: work handed to it from any thread,
// and its poll, which stays awake for a moment after page traffic.
#pragma once

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace tallyvane::ui {

// Work handed to the GUI thread from other threads: one queue and one GSource
// made once, so a hand-over costs a lock and, when the queue was empty, one
// wake-up of the main context; everything queued meanwhile runs in the same
// dispatch, in the order it was queued.
class GuiQueue {
public:
    static GuiQueue& get();

    // Queues f, even on the GUI thread itself: it runs in the next dispatch.
    void push(std::function<void()> f);

private:
    struct Source {
        GSource base;
        GuiQueue* queue;
    };

    GuiQueue();

    static gboolean prepare(GSource* source, gint* timeout);
    static gboolean check(GSource* source);
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer);

    std::mutex mu_;
    std::vector<std::function<void()>> items_;    // guarded by mu_
    std::vector<std::function<void()>> running_;  // GUI thread only
    std::atomic<bool> ready_{false};              // items_ is not empty
    GSource* source_ = nullptr;
};

// The GUI thread's poll after page traffic. A page that awaits one call
// before it makes the next sends it a few hundred microseconds after the
// answer; a thread asleep in poll() takes tens of microseconds to be woken
// for it (more on a loaded or virtual machine). So for a short window after
// a call arrives or an answer leaves, the GUI thread polls its sources
// without sleeping; once the page has been quiet for that long it sleeps as
// usual, so an idle window costs nothing.
class GuiPoll {
public:
    static constexpr std::chrono::microseconds kBusyWindow{400};

    // Installed once on the default main context (the GUI thread's).
    static void install();

    // Page traffic just happened: stay awake for the window.
    static void touch();

private:
    static std::int64_t now_ns();
    static gint poll(GPollFD* fds, guint n, gint timeout_ms);

    static inline std::atomic<std::int64_t> busy_until_{0};
};

// Runs f on the GUI thread: at once when called there, else queued for it.
void post_to_gui(std::function<void()> f);

}  // namespace tallyvane::ui
