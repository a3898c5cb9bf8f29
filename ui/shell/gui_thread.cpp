/*
 * Hands work from any thread to the GUI thread through one process-wide queue drained by a custom
 * GSource on the default main context, and replaces that context's poll so it spins briefly after
 * page traffic. push sets an atomic ready flag under the lock, which prepare and check read, and
 * dispatch takes the whole batch under the lock before running it unlocked. post_to_gui skips the
 * queue when the caller owns the default context.
 */
#include "ui/shell/gui_thread.hpp"

#include <utility>

namespace tallyvane::ui {

GuiQueue& GuiQueue::get() {
    // Never deleted, so the queue and its source stay valid for every later push.
    static GuiQueue* queue = new GuiQueue();  // lives for the whole process
    return *queue;
}

void GuiQueue::push(std::function<void()> f) {
    bool was_empty;
    {
        std::lock_guard lock(mu_);
        was_empty = items_.empty();
        items_.push_back(std::move(f));
        ready_.store(true, std::memory_order_release);
    }
    // Only the push that finds the queue empty wakes the context; later pushes before the dispatch
    // share that wake-up.
    if (was_empty) g_main_context_wakeup(g_source_get_context(source_));
}

GuiQueue::GuiQueue() {
    static GSourceFuncs funcs = {&GuiQueue::prepare, &GuiQueue::check, &GuiQueue::dispatch, nullptr, nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source_)->queue = this;
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_name(source_, "tallyvane GUI queue");
    // Attached to the default context (nullptr), the one whose owner post_to_gui checks for.
    g_source_attach(source_, nullptr);
}

// Ready while the queue holds work. No ready time is used: changing one
// wakes the context again even from its own thread.
gboolean GuiQueue::prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<Source*>(source)->queue->ready_.load(std::memory_order_acquire);
}
gboolean GuiQueue::check(GSource* source) {
    return reinterpret_cast<Source*>(source)->queue->ready_.load(std::memory_order_acquire);
}

gboolean GuiQueue::dispatch(GSource* source, GSourceFunc, gpointer) {
    GuiQueue* q = reinterpret_cast<Source*>(source)->queue;
    {
        std::lock_guard lock(q->mu_);
        // The batch is run outside the lock, so an item may push again without deadlock; such work
        // waits for the next dispatch.
        q->running_.swap(q->items_);
        q->ready_.store(false, std::memory_order_relaxed);
    }
    for (auto& f : q->running_) f();
    q->running_.clear();
    return G_SOURCE_CONTINUE;
}

void GuiPoll::install() {
    static const bool installed = [] {
        g_main_context_set_poll_func(g_main_context_default(), &GuiPoll::poll);
        return true;
    }();
    (void)installed;
}

void GuiPoll::touch() {
    busy_until_.store(now_ns() + std::chrono::nanoseconds(kBusyWindow).count(), std::memory_order_relaxed);
}

std::int64_t GuiPoll::now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Example: with busy_until_ 300 µs ahead and a 5 ms timeout, it polls with zero timeout until
// those 300 µs pass, then sleeps the remaining time rounded up to whole milliseconds; a zero
// timeout or an expired window goes straight to g_poll.
gint GuiPoll::poll(GPollFD* fds, guint n, gint timeout_ms) {
    if (timeout_ms == 0) return g_poll(fds, n, 0);
    const std::int64_t start = now_ns();
    std::int64_t spin_end = busy_until_.load(std::memory_order_relaxed);
    if (spin_end <= start) return g_poll(fds, n, timeout_ms);
    const std::int64_t due = timeout_ms < 0 ? INT64_MAX : start + std::int64_t{timeout_ms} * 1000000;
    if (due < spin_end) spin_end = due;
    std::int64_t t = start;
    while (t < spin_end) {
        if (gint ready = g_poll(fds, n, 0); ready != 0) return ready;
        t = now_ns();
    }
    if (timeout_ms < 0) return g_poll(fds, n, -1);
    if (t >= due) return 0;
    return g_poll(fds, n, static_cast<gint>((due - t + 999999) / 1000000));
}

void post_to_gui(std::function<void()> f) {
    if (g_main_context_is_owner(g_main_context_default())) {
        f();
        return;
    }
    GuiQueue::get().push(std::move(f));
}

}  // namespace tallyvane::ui
