// An EventEmitter that records every event (name and payload text).
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/event_emitter.hpp"

namespace tallyvane::test {

class RecordingEmitter final : public host::EventEmitter {
public:
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mu_);
        events_.emplace_back(std::string(event), std::move(payload_json));
    }
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    // Payloads of the events with this name, in order.
    std::vector<std::string> payloads(const std::string& name) const {
        std::vector<std::string> out;
        for (auto& [n, p] : events())
            if (n == name) out.push_back(p);
        return out;
    }
    void clear() {
        std::lock_guard lock(mu_);
        events_.clear();
    }

private:
    mutable std::mutex mu_;
    std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace tallyvane::test
