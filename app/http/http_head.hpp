// The response head as the exchange reads it, line by line as libcurl hands
// the lines over, and what its end decides: whether the response is an
// interim one, and whether the body is read. No I/O: the exchange
// (app/http/http_client.cpp) feeds the lines in.
//
//     read_head_line("HTTP/1.1 200 OK\r\n")         -> Status
//     read_head_line("Location: \t/next \r\n")      -> Field "Location", "/next"
//     read_head_line("\r\n")                        -> End
//     body_wanted(404, true, false)                 -> false (the body stays unread)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tallyvane::http {

struct HeadLine {
    enum class Kind {
        End,     // the blank line that ends a head
        Status,  // the status line of a new response ("HTTP/..."; an interim one came before)
        Field,   // "Name: value"
        Other,   // a line without a colon: passed over
    };
    Kind kind = Kind::Other;
    std::string_view name;   // Field: as sent
    std::string_view value;  // Field: without the blanks and tabs before it and the
                             // blanks, tabs and line end after it
};

HeadLine read_head_line(std::string_view line);

// 100 to 199: the final response follows.
constexpr bool is_interim(int status) { return status >= 100 && status < 200; }

// 200 to 299.
constexpr bool is_success(int status) { return status >= 200 && status <= 299; }

// Whether the caller wants the body at this final status.
constexpr bool body_wanted(int status, bool on_success, bool on_failure) {
    return is_success(status) ? on_success : on_failure;
}

// The room made for a body at once: its announced length (-1 when none)
// within max_body_bytes, and no more than kMaxBodyReserve on the server's word
// alone (the rest grows as it arrives); 0 for none.
inline constexpr std::uint64_t kMaxBodyReserve = std::uint64_t{8} << 20;
std::size_t body_reserve(std::int64_t announced, std::size_t max_body_bytes);

}  // namespace tallyvane::http
