// Events from the back end to the page.
#pragma once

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
};

}  // namespace tallyvane::host
