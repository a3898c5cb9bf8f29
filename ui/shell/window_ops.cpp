/*
 * Builds the per-window operation objects that create_window stores in each WindowEntry and
 * ShellCore::window hands out. Every operation goes through on_entry: it checks on the calling
 * thread that the shell still runs, then posts the work to the GUI thread, where the window is
 * looked up again by label because it may have been destroyed in between. The objects hold the
 * core only weakly, since the core owns the entries that own these objects.
 */
#include "ui/shell/window_ops.hpp"

#include <functional>
#include <utility>

#include "ui/shell/gui_thread.hpp"
#include "ui/shell/shell_core.hpp"

namespace tallyvane::ui {

using host::kWindowGoneError;
using host::WebViewOps;
using host::WindowOps;

namespace {

// Runs f on the GUI thread with the window's entry, if the window is still
// there then; an error at once when the shell no longer runs.
Result<void> on_entry(const std::weak_ptr<ShellCore>& weak, const std::string& label,
                      std::function<void(WindowEntry&)> f) {
    auto core = weak.lock();
    // Success means only that the work was posted; whether the window still exists is settled
    // later on the GUI thread.
    if (!core || !core->running) return make_error(kWindowGoneError);
    post_to_gui([weak, label, f = std::move(f)] {
        // Locked again because the core may be released between posting and running the work.
        auto core = weak.lock();
        if (!core) return;
        if (auto* w = core->find(label)) f(*w);
    });
    return {};
}

class ShellWindowOps final : public WindowOps {
public:
    ShellWindowOps(std::weak_ptr<ShellCore> core, std::string label)
        : core_(std::move(core)), label_(std::move(label)) {}
    std::string label() const override { return label_; }

    Result<void> set_title(std::string title) override {
        return on_window(
            [title = std::move(title)](WindowEntry& w) { gtk_window_set_title(GTK_WINDOW(w.window), title.c_str()); });
    }
    Result<void> set_always_on_top(bool on_top) override {
        return on_window([on_top](WindowEntry& w) { gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top); });
    }
    Result<void> close() override {
        return on_window([](WindowEntry& w) { gtk_window_close(GTK_WINDOW(w.window)); });
    }

private:
    Result<void> on_window(std::function<void(WindowEntry&)> f) {
        return on_entry(core_, label_, [f = std::move(f)](WindowEntry& w) {
            if (w.window) f(w);
        });
    }

    std::weak_ptr<ShellCore> core_;
    std::string label_;
};

class ShellWebViewOps final : public WebViewOps {
public:
    ShellWebViewOps(std::weak_ptr<ShellCore> core, std::string label)
        : core_(std::move(core)), label_(std::move(label)) {}
    Result<void> open_inspector() override {
        return on_entry(core_, label_,
                        [](WindowEntry& w) { webkit_web_inspector_show(webkit_web_view_get_inspector(w.view)); });
    }

private:
    std::weak_ptr<ShellCore> core_;
    std::string label_;
};

}  // namespace

// Called once per window by create_window with the window's label, which is the key the posted
// work uses to find its entry.
std::shared_ptr<WindowOps> make_window_ops(std::weak_ptr<ShellCore> core, std::string label) {
    return std::make_shared<ShellWindowOps>(std::move(core), std::move(label));
}

std::shared_ptr<WebViewOps> make_web_view_ops(std::weak_ptr<ShellCore> core, std::string label) {
    return std::make_shared<ShellWebViewOps>(std::move(core), std::move(label));
}

}  // namespace tallyvane::ui
