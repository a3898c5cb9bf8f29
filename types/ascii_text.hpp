// ASCII case and white space of protocol texts: schemes, host names, header
// names and values, charset labels. Only the letters A to Z change case, and
// whatever the process locale is: a byte above 0x7F, or an 'I' under a
// Turkish locale, stays as it is.
//
//     text::lower("HTTPS")                        -> "https"
//     text::iequals("content-type", "Content-Type") -> true
//     text::trim("\t utf-8 \r\n")                 -> "utf-8"
//     text::trim_front(" \tvalue", " \t")         -> "value"
#pragma once

#include <string>
#include <string_view>

namespace tallyvane::text {

// The white space of web texts: tab, line feed, form feed, carriage return
// and the blank (not the vertical tab).
inline constexpr std::string_view kWebSpace = " \t\n\f\r";

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// Equal but for the case of A to Z.
constexpr bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

constexpr bool istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// s without the characters of chars at its start, at its end, or at both.
constexpr std::string_view trim_front(std::string_view s, std::string_view chars = kWebSpace) {
    const auto first = s.find_first_not_of(chars);
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

constexpr std::string_view trim_back(std::string_view s, std::string_view chars = kWebSpace) {
    const auto last = s.find_last_not_of(chars);
    return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

constexpr std::string_view trim(std::string_view s, std::string_view chars = kWebSpace) {
    return trim_back(trim_front(s, chars), chars);
}

}  // namespace tallyvane::text
