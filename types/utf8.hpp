// UTF-8 well-formedness, by one set of rules for the whole program: a
// sequence is the shortest form of one code point from U+0000 to U+10FFFF
// that is no surrogate (overlong forms, U+D800..U+DFFF and values past
// U+10FFFF are refused; U+0000 is a character like any other).
//
// The module stands alone (no other part of the program, no library), so
// any build that needs the check can link it by itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::utf8 {

// Length (1 to 4) of the well-formed sequence that starts at s[i]
// (i < s.size()), or 0 when none starts there.
size_t sequence_length(std::string_view s, size_t i);

// Whether the bytes [begin, end) are well-formed UTF-8.
bool valid(const char* begin, const char* end);
inline bool valid(std::string_view s) { return valid(s.data(), s.data() + s.size()); }

// The first fault of a text that is not well-formed: the index at which the
// faulty sequence starts, and either the number of its bytes up to and not
// including the first one that cannot stand there (at least 1: a byte that
// starts no sequence counts itself), or, when the text ends inside a
// sequence that was well-formed so far, incomplete.
struct Fault {
    size_t index = 0;
    size_t length = 0;
    bool incomplete = false;
};
std::optional<Fault> first_fault(std::string_view s);

// How many bytes of s to keep to cut it to at most max_bytes without
// splitting a character: all of s when it is no longer, else max_bytes less
// the continuation bytes (10xxxxxx) that would start what is cut off.
size_t cut_point(std::string_view s, size_t max_bytes);

// s with each byte that starts no well-formed sequence replaced by U+FFFD.
std::string replace_invalid(std::string_view s);

}  // namespace tallyvane::utf8
