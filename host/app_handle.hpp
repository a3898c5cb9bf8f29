// The application handle that the back end holds: the registered state, the
// page events and the windows' operations. The window shell provides what
// stands behind it (detail::AppCore); the back end sees only this.
//
// Threads: AppHandle::emit and the window and web view operations may be
// used from any thread; the shell hands their work to the GUI thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "host/event_emitter.hpp"
#include "types/result.hpp"

namespace tallyvane::host {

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
    virtual void limit_waiting(std::string_view event, std::size_t most) = 0;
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
    void emit(std::string_view event, std::string payload_json) override {
        core_->emit(event, std::move(payload_json));
    }
    void limit_waiting(std::string_view event, std::size_t most) override { core_->limit_waiting(event, most); }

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

}  // namespace tallyvane::host
