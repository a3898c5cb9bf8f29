// An EventEmitter that records every event (name and payload text) and
// every bound of the waiting events it is given.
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
    void limit_waiting(std::string_view event, std::size_t most) override {
        std::lock_guard lock(mu_);
        limits_.push_back(Limit{std::string(event), most, events_.size()});
    }
    struct Limit {
        std::string event;
        std::size_t most;
        std::size_t events_before;  // events emitted before the call
        bool operator==(const Limit&) const = default;
    };
    std::vector<Limit> limits() const {
        std::lock_guard lock(mu_);
        return limits_;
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
        limits_.clear();
    }

private:
    mutable std::mutex mu_;
    std::vector<std::pair<std::string, std::string>> events_;
    std::vector<Limit> limits_;
};

}  // namespace tallyvane::test
