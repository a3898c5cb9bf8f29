// Events from the back end to the page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyvane::host {

// Sends one event with a JSON payload to every page. Callable from any thread;
// an event that no page listens to is dropped (nothing is queued). The window
// shell implements it; tests use a recording fake.
class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    // payload_json is the compact JSON text of the payload.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Of the events of this name that wait for a page which has not taken
    // them yet, at most `most` are kept: one more drops the oldest of them
    // (for events whose older instances the page would discard anyway).
    // Events of other names are never dropped. An emitter that delivers at
    // once keeps nothing waiting and ignores it.
    virtual void limit_waiting(std::string_view event, std::size_t most) {
        (void)event;
        (void)most;
    }
};

}  // namespace tallyvane::host
