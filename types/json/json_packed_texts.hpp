// Constant texts built from names at compile time, back to back in one
// array: the quoted names of an enumeration, the `,"name":` keys of a
// record's fields (json_enum.hpp, json_record.hpp).
//
//   static constexpr auto name_at = [](size_t i) { return names[i]; };
//   static constexpr auto quoted =
//       detail::pack_texts<detail::packed_size<K>(name_at, "\"", "\""), K>(name_at, "\"", "\"");
//   std::string_view q = quoted[1];          // "\"second\""
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tallyvane::json::detail {

// Whether a name can be written as it is between double quotes: no byte of
// it needs escaping (the names of fields and enumerations are written and
// compared unescaped).
constexpr bool is_plain_name(std::string_view name) {
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
    return true;
}

// Count texts back to back in one constant array; (*this)[i] is the i-th.
template <size_t Chars, size_t Count>
struct PackedTexts {
    std::array<char, Chars == 0 ? 1 : Chars> text{};
    std::array<size_t, Count + 1> start{};
    constexpr std::string_view operator[](size_t i) const {
        return std::string_view(text.data() + start[i], start[i + 1] - start[i]);
    }
};

// The bytes of Count texts, each name(i) between prefix and suffix.
template <size_t Count, class Name>
constexpr size_t packed_size(Name name, std::string_view prefix, std::string_view suffix) {
    size_t n = 0;
    for (size_t i = 0; i < Count; ++i) n += prefix.size() + name(i).size() + suffix.size();
    return n;
}

// The Count texts prefix + name(i) + suffix, packed.
template <size_t Chars, size_t Count, class Name>
constexpr PackedTexts<Chars, Count> pack_texts(Name name, std::string_view prefix, std::string_view suffix) {
    PackedTexts<Chars, Count> p;
    size_t o = 0;
    for (size_t i = 0; i < Count; ++i) {
        p.start[i] = o;
        for (std::string_view part : {prefix, name(i), suffix})
            for (char c : part) p.text[o++] = c;
    }
    p.start[Count] = o;
    return p;
}

}  // namespace tallyvane::json::detail
