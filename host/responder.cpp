/*
 * Settles one page call at most once; a responder overwritten or destroyed while still pending
 * rejects its call with kUnanswered.
 */
#include "host/responder.hpp"

namespace tallyvane::host {
namespace {

constexpr const char* kUnanswered = "the command ended without an answer";

}  // namespace

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (settle_) settle_(false, kUnanswered);
        settle_ = std::exchange(other.settle_, nullptr);
    }
    return *this;
}

Responder::~Responder() {
    if (settle_) settle_(false, kUnanswered);
}

void Responder::resolve(std::string json_text) {
    // Clearing settle_ first makes any later resolve, reject or destruction do nothing.
    if (auto s = std::exchange(settle_, nullptr)) s(true, std::move(json_text));
}

void Responder::reject(std::string error_text) {
    if (auto s = std::exchange(settle_, nullptr)) s(false, std::move(error_text));
}

}  // namespace tallyvane::host
