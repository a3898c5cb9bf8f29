// The answer to one command call of the page.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace tallyvane::host {

// Settles one pending call of the page exactly once: resolve with a JSON text,
// or reject with a plain error text. Move-only; usable from any thread (the
// window shell hands the answer to the GUI thread). A responder dropped
// without being settled rejects the call, so no page promise hangs.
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

}  // namespace tallyvane::host
