/*
 * Sorts each response head line by its shape alone and sizes the body's first reservation; neither
 * function keeps state, so the exchange can feed lines of interim and final responses alike.
 */
#include "app/http/http_head.hpp"

#include <algorithm>

#include "types/ascii_text.hpp"

namespace tallyvane::http {

HeadLine read_head_line(std::string_view line) {
    if (line == "\r\n" || line == "\n") return {HeadLine::Kind::End, {}, {}};
    if (line.starts_with("HTTP/")) return {HeadLine::Kind::Status, {}, {}};
    // The first colon splits, so a value holding colons of its own, such as a Location URL, stays
    // whole.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view value = text::trim_back(text::trim_front(line.substr(colon + 1), " \t"), " \t\r\n");
    return {HeadLine::Kind::Field, line.substr(0, colon), value};
}

std::size_t body_reserve(std::int64_t announced, std::size_t max_body_bytes) {
    // With max 64 MiB: announced 100 reserves 100, 20 MiB reserves 8 MiB, 100 MiB or -1 reserves
    // 0.
    if (announced <= 0 || static_cast<std::uint64_t>(announced) > max_body_bytes) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(announced), kMaxBodyReserve));
}

}  // namespace tallyvane::http
