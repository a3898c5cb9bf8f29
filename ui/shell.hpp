// The desktop web-view shell: one GTK window per window of the application
// context, each with a WebKit web view showing the embedded page under the
// application's own origin, the page's global object __HOST__, the command
// boundary (page -> back end) and page events (back end -> page).
//
// Threads: the shell lives on the GUI thread (the one that calls run()).
// Responder, AppHandle::emit and the window operations may be used from any
// thread; they hand their work to the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "app/event_emitter.hpp"
#include "types/result.hpp"
#include "ui/app_context.hpp"

namespace tallyvane::ui {

// Settles one pending call of the page exactly once: resolve with a JSON text,
// or reject with a plain error text. Move-only. A responder dropped without
// being settled rejects the call, so no page promise hangs.
class Responder {
public:
    // ok: text is the JSON answer; otherwise it is the error text.
    using Settle = std::function<void(bool ok, std::string text)>;

    Responder() = default;
    explicit Responder(Settle settle) : settle_(std::move(settle)) {}
    Responder(Responder&& other) noexcept : settle_(std::exchange(other.settle_, nullptr)) {}
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void resolve(std::string json_text);
    void reject(std::string error_text);
    bool pending() const { return static_cast<bool>(settle_); }

private:
    Settle settle_;
};

// Text of a window request that the shell can no longer take (its event loop has ended).
inline constexpr const char* kWindowGoneError = "runtime error: failed to send message to the webview";

// Operations on one window; carried out on the GUI thread.
class WindowOps {
public:
    virtual ~WindowOps() = default;
    virtual std::string label() const = 0;
    virtual Result<void> set_title(std::string title) = 0;
    virtual Result<void> set_always_on_top(bool on_top) = 0;
    // Closes the window as its close button does.
    virtual Result<void> close() = 0;
};

// Operations on one web view; carried out on the GUI thread.
class WebViewOps {
public:
    virtual ~WebViewOps() = default;
    virtual Result<void> open_inspector() = 0;
};

namespace detail {
// What an AppHandle reaches: the registered state and, for a running shell,
// its windows and event delivery.
class AppCore {
public:
    virtual ~AppCore() = default;
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    virtual std::shared_ptr<WindowOps> window(std::string_view label) = 0;

    std::mutex state_mu;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
};
}  // namespace detail

// The application handle: cheap to copy, usable from any thread.
class AppHandle final : public EventEmitter {
public:
    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
    // A handle with no shell behind it: state only, events dropped, no windows.
    static AppHandle detached();

    // Sends an event with a JSON payload to every page that listens to it;
    // dropped when none does.
    void emit(std::string_view event, std::string payload_json) override { core_->emit(event, std::move(payload_json)); }

    // Registers state of type T (replacing an earlier one of that type).
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(core_->state_mu);
        core_->states[std::type_index(typeid(T))] = std::move(value);
    }
    // The registered state of type T, or null.
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(core_->state_mu);
        auto it = core_->states.find(std::type_index(typeid(T)));
        return it == core_->states.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    std::shared_ptr<WindowOps> window(std::string_view label) const { return core_->window(label); }

private:
    std::shared_ptr<detail::AppCore> core_;
};

// One command call of the page, as the shell hands it to the invoke handler.
struct InvokeCall {
    std::string name;
    // The JSON text of the argument object ("{}" when the page passed none);
    // nothing when the call carried raw bytes.
    std::optional<std::string> args_json;
    AppHandle app;
    std::shared_ptr<WindowOps> window;
    std::shared_ptr<WebViewOps> webview;
    Responder responder;
};

// Returns true when it took the call (answered it or moved it into a task);
// false leaves the call untouched and the shell rejects it with
// "Command {} not found".
using InvokeHandler = std::function<bool(InvokeCall&)>;
// Runs once on the GUI thread when the event loop is ready, after the windows
// and their web views exist.
using SetupHook = std::function<void(AppHandle&)>;

struct ShellOptions {
    // Lets a WebDriver session control the window (test hosts only; the
    // product never sets it).
    bool automation = false;
    std::string automation_name = "tallyvane";
};

class Shell {
public:
    // Fails when the display cannot be opened.
    static Result<std::unique_ptr<Shell>> build(AppContext context, SetupHook setup, InvokeHandler handler,
                                                ShellOptions options = {});
    ~Shell();
    // Runs the event loop on the calling thread until the last window is
    // closed; returns the exit status.
    int run();
    AppHandle handle() const;

    struct Impl;

private:
    explicit Shell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Sends the log records of GLib, GTK and WebKit in this process to our log
// (target: their log domain; DEBUG dropped).
void forward_library_logs();

// JSON string literal of a text (quotes and escapes added; a byte that starts
// no valid UTF-8 sequence becomes U+FFFD).
std::string json_quote(std::string_view text);

// Opens an http or https address in the user's browser through the desktop
// URL launcher; refuses every other scheme.
Result<void> open_in_browser(const std::string& url);

}  // namespace tallyvane::ui
