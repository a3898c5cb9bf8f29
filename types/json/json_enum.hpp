// Enumerations and variant names. An enumeration is read and written as one
// of the names of its table, given in value order; a name may also come as
// the one-member object {"Name": null} (from a parsed value, {"Name": {}}).
// Unknown names fail with "unknown variant `x`, expected one of `a`, `b`, `c`"
// (json_enum.cpp).
//
//   enum class Side : uint8_t { Buy, Sell };
//   template <> struct tallyvane::json::Enum<Side> {
//       static constexpr std::array<std::string_view, 2> names = {"BUY", "SELL"};
//   };
//   json::enum_name(Side::Sell)                   // "SELL"
//   json::from_text<Side>("\"BUY\"")              // or as a record field
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "types/json/json_packed_texts.hpp"
#include "types/json/json_reader.hpp"
#include "types/json/json_value.hpp"
#include "types/json/json_writer.hpp"

namespace tallyvane::json {

// The name table of an enumeration, specialised per type: a specialisation
// holds `static constexpr std::array<std::string_view, K> names` in value
// order.
template <class E>
struct Enum;

// Reads an enumeration name from text: a string, or a one-member object
// {"Name": null}. index is the position of the matching name.
bool read_variant_name(Reader& r, const std::string_view* names, size_t count, size_t& index);
// The same from a parsed value: a string, or a one-member object whose value
// is null or {}. err gets the text (without position) on failure.
bool variant_name_from_value(const Value& v, const std::string_view* names, size_t count, size_t& index,
                             std::string& err);
// A name where only a string may stand (the key of {"Name": null}, the tag of
// an adjacently tagged array): anything else is "invalid type: ..., expected
// variant identifier".
bool read_variant_identifier(Reader& r, const std::string_view* names, size_t count, size_t& index);

template <class E>
struct EnumCodec {
    using value_type = E;
    static constexpr const auto& names = Enum<E>::names;
    static constexpr size_t K = names.size();
    // Names are written and compared unescaped.
    static_assert(
        [] {
            for (std::string_view name : names)
                if (!detail::is_plain_name(name)) return false;
            return true;
        }(),
        "an enumeration name needs escaping");
    // Each name in double quotes, back to back in one constant text.
    static constexpr auto name_at = [](size_t i) { return std::string_view(names[i]); };
    static constexpr auto quoted =
        detail::pack_texts<detail::packed_size<K>(name_at, "\"", "\""), K>(name_at, "\"", "\"");
    static constexpr std::string_view quoted_name(size_t i) { return quoted[i]; }
    static bool read(Reader& r, E& out) {
        // The usual text: a name in quotes exactly as the table has it, taken
        // by comparing bytes (a name spelt with escapes, an unknown name and
        // any other value go the general way).
        if (r.peek_ws() == '"') {
            const size_t found = [&]<size_t... I>(std::index_sequence<I...>) {
                size_t at = K;
                (void)((r.accept(quoted_name(I)) ? (at = I, true) : false) || ...);
                return at;
            }
            (std::make_index_sequence<K>{});
            if (found < K) {
                out = static_cast<E>(found);
                return true;
            }
        }
        size_t index = 0;
        if (!read_variant_name(r, names.data(), names.size(), index)) return false;
        out = static_cast<E>(index);
        return true;
    }
    static bool read(const Value& v, E& out, std::string& err) {
        size_t index = 0;
        if (!variant_name_from_value(v, names.data(), names.size(), index, err)) return false;
        out = static_cast<E>(index);
        return true;
    }
    static void write(Writer& w, E e) { w.string_value(names[static_cast<size_t>(e)]); }
};

// The wire string of an enumeration value.
template <class E>
constexpr std::string_view enum_name(E e) {
    return Enum<E>::names[static_cast<size_t>(e)];
}

}  // namespace tallyvane::json
