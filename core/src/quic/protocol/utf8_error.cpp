#include "core/src/quic/protocol/utf8_error.hpp"

#include <fmt/format.h>

#include "types/utf8.hpp"

namespace tallyvane::quic_feed {

std::optional<std::string> utf8_error(std::string_view bytes) {
    const auto fault = utf8::first_fault(bytes);
    if (!fault) return std::nullopt;
    if (fault->incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", fault->index);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", fault->length, fault->index);
}

}  // namespace tallyvane::quic_feed
