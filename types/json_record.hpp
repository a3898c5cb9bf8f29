// Typed JSON reading and writing driven by one field table per record.
//
// A record declares its fields once, in declaration order (= order written,
// = order of the array form):
//
//   struct Quote { std::string symbol; double price = 0; std::optional<int32_t> size;
//                  std::vector<std::string> tags; bool halted = false;
//                  tallyvane::DateTime at; uint64_t cap = 0; };
//
//   template <> struct tallyvane::json::Record<Quote> {
//       static constexpr std::string_view name = "Quote";   // "struct Quote"
//       static constexpr auto fields = std::array{
//           json::field<&Quote::symbol>("symbol"),                        // required
//           json::field<&Quote::price>("price"),                          // f64
//           json::field<&Quote::size>("size", json::omit_none),           // optional i32,
//                                                                         //   left out when none
//           json::field<&Quote::tags>("tags", json::defaulted | json::omit_empty),
//           json::field<&Quote::halted>("halted", json::defaulted),       // missing -> Quote{}.halted
//           json::field<&Quote::at, json::UtcTime>("at"),                 // RFC 3339, held in UTC
//           json::field<&Quote::cap, json::Usize>("cap"),                 // "expected usize"
//       };
//       // optional: static constexpr bool array_form = false;            // objects only
//       // optional: static constexpr std::string_view expecting = "struct variant X::Y";
//   };
//
//   Result<Quote> q = json::from_text<Quote>(text);        // whole text, one value
//   Result<Quote> q = json::from_value<Quote>(value);      // parsed tree, errors without position
//   Result<Quote> q = json::from_members<Quote>(members);  // kept object members
//   bool ok = json::read(reader, quote);                    // inside a larger text
//   std::string s = json::to_text(quote);                  // compact
//   std::string p = json::to_pretty_text(quote);           // two-space indented
//   json::write(writer, quote);
//   // lists work the same: json::from_text<std::vector<Quote>>(text)
//
// Reading rules: an object's keys in any order; unknown keys skipped with their
// value checked for well-formedness; a key seen twice fails at once with
// "duplicate field `k`"; at the closing brace the first missing required field
// in declaration order fails with "missing field `k`". A field is required
// unless it is flagged `defaulted` (missing -> the value of a default-built
// record) or its member is a std::optional (missing -> none). The array form
// takes the values by position; a `defaulted` field may be left off at the end,
// else "invalid length N, expected struct R with K elements" (N = position of
// the first missing value without default); extra values fail with "trailing
// comma" / "trailing characters" from text and "invalid length N, expected K
// elements in sequence" from a parsed value.
//
// Field kinds come from the member type: std::string, bool, double (f64),
// float (f32, rounded; beyond range -> +-inf), int64_t/int32_t/uint32_t/
// uint16_t/uint8_t/uint64_t (i64 ... u64; json::Usize names "usize"),
// char32_t (one character), tallyvane::DateTime (keeps the text's offset;
// json::LocalTime / json::UtcTime convert), json::Value (any value),
// std::optional<X>, std::vector<X>, enumerations with a json::Enum<E> table
// (names in value order), and records with a json::Record<R> table or with the
// three hooks
//   bool json_read(json::Reader&, T&);
//   bool json_read(const json::Value&, T&, std::string& error);
//   void json_write(json::Writer&, const T&);
// found by argument-dependent lookup (hooks win over a table; a record whose
// table lives in one .cpp file exports itself through the hooks, implemented
// with json::read_record / json::write_record, plus
//   bool json_read_members(std::span<const json::Member>, T&, std::string& error);
// for json::from_members).
//
// A codec given as the second template argument of field<> applies to the
// innermost type: field<&X::times, json::LocalTime> on a
// std::optional<DateTime> or std::vector<DateTime> member works.
#pragma once

#include <array>
#include <bit>
#include <bitset>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "types/datetime.hpp"
#include "types/json.hpp"
#include "types/result.hpp"

namespace tallyvane::json {

// Field flags.
inline constexpr unsigned defaulted = 1;   // missing key / trailing array value -> default
inline constexpr unsigned omit_empty = 2;  // not written when the container is empty
inline constexpr unsigned omit_none = 4;   // not written when the optional holds none

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class M>
struct member_traits;
template <class R, class T>
struct member_traits<T R::*> {
    using record = R;
    using type = T;
};

inline std::string quoted_field(std::string_view prefix, std::string_view name) {
    std::string s(prefix);
    s += '`';
    s += name;
    s += '`';
    return s;
}

inline std::string integer_text(const Number& n) {
    std::string s;
    if (n.kind == Number::Kind::big)
        s = n.digits;
    else if (n.kind == Number::Kind::i64)
        append_i64(s, n.i);
    else
        append_u64(s, n.u);
    return s;
}

template <class T>
bool number_to_int(const Number& n, std::string_view type_name, T& out, std::string& err) {
    if (n.kind == Number::Kind::big) {
        // "-0", the one big literal whose float is zero: the integer 0.
        if (n.f == 0) {
            out = 0;
            return true;
        }
        err = "invalid value: integer `" + integer_text(n) + "`, expected " + std::string(type_name);
        return false;
    }
    if (n.kind == Number::Kind::f64) {
        err = "invalid type: floating point `" + display_float(n.f) + "`, expected " + std::string(type_name);
        return false;
    }
    bool ok;
    if (n.kind == Number::Kind::u64) {
        ok = n.u <= static_cast<uint64_t>(std::numeric_limits<T>::max());
        if (ok) out = static_cast<T>(n.u);
    } else {
        if constexpr (std::is_signed_v<T>) {
            ok = n.i >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
                 n.i <= static_cast<int64_t>(std::numeric_limits<T>::max());
            if (ok) out = static_cast<T>(n.i);
        } else {
            ok = false;
        }
    }
    if (!ok) err = "invalid value: integer `" + integer_text(n) + "`, expected " + std::string(type_name);
    return ok;
}

inline float round_to_f32(double d) {
    // Values at or beyond the midpoint above the largest float round to an
    // infinity of the same sign.
    if (std::fabs(d) >= 0x1.ffffffp+127) return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(d < 0 ? -1 : 1));
    return static_cast<float>(d);
}

// Decodes s as exactly one UTF-8 character (s is valid UTF-8).
inline bool single_char(std::string_view s, char32_t& out) {
    if (s.empty()) return false;
    unsigned char c = static_cast<unsigned char>(s[0]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (s.size() != n) return false;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
    out = cp;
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

}  // namespace detail

// ---------------------------------------------------------------- codecs
// A codec: value_type, read from text (errors in the reader), read from a
// parsed value (error text without position), write.

struct StringCodec {
    using value_type = std::string;
    static bool read(Reader& r, std::string& out) { return r.read_string(out); }
    static bool read(const Value& v, std::string& out, std::string& err) {
        if (!v.is_string()) {
            err = invalid_type_text(v, "a string");
            return false;
        }
        out = v.as_string();
        return true;
    }
    static void write(Writer& w, const std::string& s) { w.string_value(s); }
};

struct BoolCodec {
    using value_type = bool;
    static bool read(Reader& r, bool& out) { return r.read_bool(out); }
    static bool read(const Value& v, bool& out, std::string& err) {
        if (!v.is_bool()) {
            err = invalid_type_text(v, "a boolean");
            return false;
        }
        out = v.as_bool();
        return true;
    }
    static void write(Writer& w, bool b) { w.bool_value(b); }
};

struct F64Codec {
    using value_type = double;
    static bool read(Reader& r, double& out) {
        ShortNumber s;
        if (r.read_short_number(s)) [[likely]] {
            out = s.to_double();
            return true;
        }
        Number n;
        if (!r.read_number(n, "f64")) return false;
        out = n.as_double();
        return true;
    }
    static bool read(const Value& v, double& out, std::string& err) {
        if (!v.is_number()) {
            err = invalid_type_text(v, "f64");
            return false;
        }
        out = v.as_double();
        return true;
    }
    static void write(Writer& w, double d) { w.f64_value(d); }
};

struct F32Codec {
    using value_type = float;
    static bool read(Reader& r, float& out) {
        Number n;
        ShortNumber s;
        if (r.read_short_number(s)) [[likely]]
            n = s.to_number();
        else if (!r.read_number(n, "f32"))
            return false;
        out = n.is_float_like() ? detail::round_to_f32(n.f)
              : n.kind == Number::Kind::u64 ? static_cast<float>(n.u)
                                            : static_cast<float>(n.i);
        return true;
    }
    static bool read(const Value& v, float& out, std::string& err) {
        if (!v.is_number()) {
            err = invalid_type_text(v, "f32");
            return false;
        }
        Number n = v.as_number();
        out = n.is_float_like() ? detail::round_to_f32(n.f)
              : n.kind == Number::Kind::u64 ? static_cast<float>(n.u)
                                            : static_cast<float>(n.i);
        return true;
    }
    static void write(Writer& w, float f) { w.f32_value(f); }
};

template <class T>
constexpr std::string_view int_type_name() {
    if constexpr (std::is_same_v<T, int64_t>) return "i64";
    else if constexpr (std::is_same_v<T, int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
    else return "u8";
}

template <class T, class Name = void>
struct IntCodec {
    using value_type = T;
    static constexpr std::string_view type_name() {
        if constexpr (std::is_void_v<Name>) return int_type_name<T>();
        else return Name::value;
    }
    // A short integer literal within T's range.
    static bool short_fits(const ShortNumber& s, T& out) {
        if (!s.is_integer()) return false;
        if (!s.negative) {
            if (s.significand > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
            out = static_cast<T>(s.significand);
            return true;
        }
        if constexpr (std::is_signed_v<T>) {
            const int64_t v = -static_cast<int64_t>(s.significand);
            if (v < static_cast<int64_t>(std::numeric_limits<T>::min())) return false;
            out = static_cast<T>(v);
            return true;
        } else {
            // "-0" is 0 to an unsigned reader too.
            if (s.significand != 0) return false;
            out = 0;
            return true;
        }
    }
    static bool read(Reader& r, T& out) {
        Number n;
        ShortNumber s;
        if (r.read_short_number(s)) [[likely]] {
            if (short_fits(s, out)) return true;
            n = s.to_number();
        } else if (!r.read_number(n, type_name())) {
            return false;
        }
        std::string err;
        if (!detail::number_to_int(n, type_name(), out, err)) return r.fail_here(err);
        return true;
    }
    static bool read(const Value& v, T& out, std::string& err) {
        if (!v.is_number()) {
            err = invalid_type_text(v, type_name());
            return false;
        }
        return detail::number_to_int(v.as_number(), type_name(), out, err);
    }
    static void write(Writer& w, T v) {
        if constexpr (std::is_signed_v<T>) w.i64_value(v);
        else w.u64_value(v);
    }
};

namespace detail {
struct UsizeName {
    static constexpr std::string_view value = "usize";
};
}  // namespace detail

// uint64_t read and reported as "usize".
using Usize = IntCodec<uint64_t, detail::UsizeName>;

// One Unicode character, held as char32_t, written as a one-character string.
struct CharCodec {
    using value_type = char32_t;
    static std::string bad(std::string_view s) {
        return "invalid value: " + describe_string(s) + ", expected a character";
    }
    static bool read(Reader& r, char32_t& out) {
        std::string_view s;
        if (!r.read_string_view(s, "a character")) return false;
        if (!detail::single_char(s, out)) return r.fail_here(bad(s));
        return true;
    }
    static bool read(const Value& v, char32_t& out, std::string& err) {
        if (!v.is_string()) {
            err = invalid_type_text(v, "a character");
            return false;
        }
        if (!detail::single_char(v.as_string(), out)) {
            err = bad(v.as_string());
            return false;
        }
        return true;
    }
    static void write(Writer& w, char32_t c) {
        std::string s;
        append_utf8(s, c);
        w.string_value(s);
    }
};

// Date-times as RFC 3339 strings. Mode: keep the text's offset, or express the
// instant in the local zone or in UTC.
enum class TimeZoneMode : uint8_t { keep, local, utc };

template <TimeZoneMode Mode>
struct TimeCodec {
    using value_type = DateTime;
    static constexpr std::string_view kExpected = "an RFC 3339 formatted date and time string";
    static DateTime convert(const DateTime& t) {
        if constexpr (Mode == TimeZoneMode::local) return to_local(t);
        else if constexpr (Mode == TimeZoneMode::utc) return to_utc(t);
        else return t;
    }
    static bool read(Reader& r, DateTime& out) {
        std::string_view s;
        if (!r.read_string_view(s, kExpected)) return false;
        Result<DateTime> t = parse_rfc3339(s);
        if (!t) return r.fail_here(t.error());
        out = convert(*t);
        return true;
    }
    static bool read(const Value& v, DateTime& out, std::string& err) {
        if (!v.is_string()) {
            err = invalid_type_text(v, kExpected);
            return false;
        }
        Result<DateTime> t = parse_rfc3339(v.as_string());
        if (!t) {
            err = t.error();
            return false;
        }
        out = convert(*t);
        return true;
    }
    static void write(Writer& w, const DateTime& t) {
        // The text never holds a byte that needs escaping.
        char* o = w.value_room(kRfc3339MaxChars + 2);
        *o++ = '"';
        o = write_rfc3339(o, t);
        *o++ = '"';
        w.commit(o);
    }
};

using OffsetTime = TimeCodec<TimeZoneMode::keep>;
using LocalTime = TimeCodec<TimeZoneMode::local>;
using UtcTime = TimeCodec<TimeZoneMode::utc>;

// Any JSON value, kept as a tree.
struct ValueCodec {
    using value_type = Value;
    static bool read(Reader& r, Value& out) { return r.read_value(out); }
    static bool read(const Value& v, Value& out, std::string&) {
        out = v;
        return true;
    }
    static void write(Writer& w, const Value& v) { w.value(v); }
};

template <class C>
struct OptionalCodec {
    using inner = typename C::value_type;
    using value_type = std::optional<inner>;
    static bool read(Reader& r, value_type& out) {
        if (r.peek_ws() == 'n') {
            r.bump();
            out.reset();
            return r.parse_ident("ull");
        }
        out.emplace();
        return C::read(r, *out);
    }
    static bool read(const Value& v, value_type& out, std::string& err) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        out.emplace();
        return C::read(v, *out, err);
    }
    static void write(Writer& w, const value_type& v) {
        if (v) C::write(w, *v);
        else w.null_value();
    }
};

template <class C>
struct ListCodec {
    using value_type = std::vector<typename C::value_type>;
    // Lists of strings and of plain values (numbers, enumerations, date-times)
    // are gathered before they are allocated (strings as views of the text);
    // lists of records, lists and trees, whose elements are large or hold
    // lists themselves, are read straight into place.
    static constexpr bool kStrings = std::is_same_v<C, StringCodec>;
    static constexpr bool kPlain = std::is_trivially_copyable_v<typename C::value_type>;
    static constexpr size_t kKeptRoom = 1024;
    // Reads each element after the opening bracket with read_item(), up to
    // and not including the closing bracket; false at the first failure.
    template <class ReadItem>
    static bool each_element(Reader& r, ReadItem&& read_item) {
        bool first = true;
        bool more = false;
        for (;;) {
            if (!r.array_next(first, more)) return false;
            if (!more) return true;
            if (!read_item()) return false;
        }
    }
    static bool read(Reader& r, value_type& out) {
        int c = r.peek_ws();
        if (c != '[') return r.invalid_type("a sequence");
        if (!r.enter()) return false;
        r.bump();
        out.clear();
        if constexpr (kStrings) {
            // Strings gather as views of the text (a string with escapes is
            // decoded into a side buffer shared the same way), and each
            // element is built once, from its view, in a list of the exact
            // size: no string is made and then moved.
            struct Piece {
                const char* text;  // nullptr: at offset `at` of the side buffer
                size_t at;
                size_t size;
            };
            thread_local std::vector<Piece> pieces;
            thread_local std::string decoded;
            const size_t base = pieces.size();
            const size_t decoded_base = decoded.size();
            const bool ok = each_element(r, [&] {
                std::string_view item;
                if (!r.read_string_view(item)) return false;
                if (r.in_scratch(item)) {
                    pieces.push_back(Piece{nullptr, decoded.size(), item.size()});
                    decoded.append(item);
                } else {
                    pieces.push_back(Piece{item.data(), 0, item.size()});
                }
                return true;
            });
            if (ok && pieces.size() > base) {
                out.reserve(pieces.size() - base);
                for (size_t i = base; i < pieces.size(); ++i) {
                    const Piece& piece = pieces[i];
                    out.emplace_back(piece.text != nullptr ? piece.text : decoded.data() + piece.at, piece.size);
                }
            }
            pieces.resize(base);
            decoded.resize(decoded_base);
            // A very long list does not keep its room for the thread's life.
            if (base == 0 && pieces.capacity() > kKeptRoom) std::vector<Piece>().swap(pieces);
            if (decoded_base == 0 && decoded.capacity() > kKeptRoom * 64) std::string().swap(decoded);
            if (!ok) return false;
        } else if constexpr (kPlain) {
            // The elements gather on a stack shared by all lists of this
            // element type in the thread (each list only touches what lies
            // above its own base), then move into a list of the exact size:
            // one allocation per list, however long.
            thread_local std::vector<typename C::value_type> stack;
            const size_t base = stack.size();
            const bool ok = each_element(r, [&] {
                typename C::value_type item{};
                if (!C::read(r, item)) return false;
                stack.push_back(std::move(item));
                return true;
            });
            if (ok && stack.size() > base)
                out.assign(std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(base)),
                           std::make_move_iterator(stack.end()));
            stack.resize(base);
            // A very long list does not keep its room for the thread's life.
            if (base == 0 && stack.capacity() > kKeptRoom) std::vector<typename C::value_type>().swap(stack);
            if (!ok) return false;
        } else {
            if (!each_element(r, [&] {
                    out.emplace_back();
                    return C::read(r, out.back());
                }))
                return false;
        }
        if (!r.array_end()) return false;
        r.leave();
        return true;
    }
    static bool read(const Value& v, value_type& out, std::string& err) {
        if (!v.is_array()) {
            err = invalid_type_text(v, "a sequence");
            return false;
        }
        out.clear();
        out.reserve(v.as_array().size());
        for (const Value& item : v.as_array()) {
            out.emplace_back();
            if (!C::read(item, out.back(), err)) return false;
        }
        return true;
    }
    static void write(Writer& w, const value_type& list) {
        w.begin_array();
        for (const auto& item : list) C::write(w, item);
        w.end_array();
    }
};

template <class E>
struct EnumCodec {
    using value_type = E;
    static constexpr const auto& names = Enum<E>::names;
    static constexpr size_t K = names.size();
    // Names are written and compared unescaped.
    static_assert(
        [] {
            for (std::string_view name : names)
                for (char c : name)
                    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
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
            }(std::make_index_sequence<K>{});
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

template <class R>
struct RecordCodec;

template <class T>
struct HookCodec {
    using value_type = T;
    static bool read(Reader& r, T& out) { return json_read(r, out); }
    static bool read(const Value& v, T& out, std::string& err) { return json_read(v, out, err); }
    static void write(Writer& w, const T& v) { json_write(w, v); }
};

template <class T>
concept HasHooks = requires(Reader& r, const Value& v, T& t, const T& ct, std::string& e, Writer& w) {
    { json_read(r, t) } -> std::same_as<bool>;
    { json_read(v, t, e) } -> std::same_as<bool>;
    json_write(w, ct);
};

template <class T>
concept HasRecordTable = requires { Record<T>::fields; };
template <class T>
concept HasEnumTable = std::is_enum_v<T> && requires { Enum<T>::names; };

namespace detail {

template <class T>
auto default_codec() {
    if constexpr (std::is_same_v<T, std::string>) return StringCodec{};
    else if constexpr (std::is_same_v<T, bool>) return BoolCodec{};
    else if constexpr (std::is_same_v<T, double>) return F64Codec{};
    else if constexpr (std::is_same_v<T, float>) return F32Codec{};
    else if constexpr (std::is_same_v<T, char32_t>) return CharCodec{};
    else if constexpr (std::is_integral_v<T>) return IntCodec<T>{};
    else if constexpr (std::is_same_v<T, DateTime>) return OffsetTime{};
    else if constexpr (std::is_same_v<T, Value>) return ValueCodec{};
    else if constexpr (is_optional<T>::value) return OptionalCodec<decltype(default_codec<typename T::value_type>())>{};
    else if constexpr (is_vector<T>::value) return ListCodec<decltype(default_codec<typename T::value_type>())>{};
    else if constexpr (HasEnumTable<T>) return EnumCodec<T>{};
    else if constexpr (HasHooks<T>) return HookCodec<T>{};
    else if constexpr (HasRecordTable<T>) return RecordCodec<T>{};
    else static_assert(sizeof(T) == 0, "no JSON codec for this type");
}

// The codec C applied to the innermost type of T (through optional / vector).
template <class T, class C>
auto resolve_codec() {
    if constexpr (std::is_void_v<C>) return default_codec<T>();
    else if constexpr (std::is_same_v<typename C::value_type, T>) return C{};
    else if constexpr (is_optional<T>::value) return OptionalCodec<decltype(resolve_codec<typename T::value_type, C>())>{};
    else if constexpr (is_vector<T>::value) return ListCodec<decltype(resolve_codec<typename T::value_type, C>())>{};
    else static_assert(sizeof(T) == 0, "codec does not fit the member type");
}

}  // namespace detail

template <class T, class C = void>
using CodecFor = decltype(detail::resolve_codec<T, C>());

// ---------------------------------------------------------------- fields

template <class R>
struct FieldDesc {
    std::string_view name;
    unsigned flags = 0;
    bool optional_type = false;  // std::optional member: missing key -> none
    bool (*read_text)(Reader&, R&) = nullptr;
    bool (*read_value)(const Value&, R&, std::string&) = nullptr;
    void (*write)(Writer&, const R&) = nullptr;
    bool (*omitted)(const R&) = nullptr;  // nullptr: always written

    constexpr bool is_defaulted() const { return (flags & defaulted) != 0; }
    // Whether the field can be left out on writing (omitted is then set).
    // Tested by flag rather than through the pointer, which GCC will not
    // compare in a constant expression under -fsanitize=undefined.
    constexpr bool may_be_omitted() const { return (flags & (omit_empty | omit_none)) != 0; }
    constexpr bool is_required() const { return !is_defaulted() && !optional_type; }
};

namespace detail {

template <auto M, class C>
bool field_read_text(Reader& r, typename member_traits<decltype(M)>::record& rec) {
    return C::read(r, rec.*M);
}
template <auto M, class C>
bool field_read_value(const Value& v, typename member_traits<decltype(M)>::record& rec, std::string& err) {
    return C::read(v, rec.*M, err);
}
template <auto M, class C>
void field_write(Writer& w, const typename member_traits<decltype(M)>::record& rec) {
    C::write(w, rec.*M);
}
template <auto M>
bool field_empty(const typename member_traits<decltype(M)>::record& rec) {
    if constexpr (requires { (rec.*M).empty(); }) return (rec.*M).empty();
    else return false;
}
template <auto M>
bool field_none(const typename member_traits<decltype(M)>::record& rec) {
    if constexpr (requires { (rec.*M).has_value(); }) return !(rec.*M).has_value();
    else return false;
}

}  // namespace detail

template <auto Member, class Codec = void>
consteval auto field(std::string_view name, unsigned flags = 0) {
    using R = typename detail::member_traits<decltype(Member)>::record;
    using T = typename detail::member_traits<decltype(Member)>::type;
    using C = CodecFor<T, Codec>;
    for (char c : name) {
        // Field names are written unescaped.
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') throw "field name needs escaping";
    }
    FieldDesc<R> d;
    d.name = name;
    d.flags = flags;
    d.optional_type = detail::is_optional<T>::value;
    d.read_text = &detail::field_read_text<Member, C>;
    d.read_value = &detail::field_read_value<Member, C>;
    d.write = &detail::field_write<Member, C>;
    if (flags & omit_empty) d.omitted = &detail::field_empty<Member>;
    else if (flags & omit_none) d.omitted = &detail::field_none<Member>;
    return d;
}

// ---------------------------------------------------------------- record tables

namespace detail {

// Equality of short texts without a library call.
inline bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    size_t n = a.size();
    const char* x = a.data();
    const char* y = b.data();
    while (n >= 8) {
        uint64_t u, v;
        std::memcpy(&u, x, 8);
        std::memcpy(&v, y, 8);
        if (u != v) return false;
        x += 8;
        y += 8;
        n -= 8;
    }
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

constexpr uint32_t key_hash(std::string_view s) {
    uint32_t h = 2166136261u;
    for (char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// Open-addressing table from key to field index.
template <size_t N>
struct KeyTable {
    static_assert(N < 255, "too many fields");
    static constexpr size_t kSize = std::bit_ceil(N * 4 < 8 ? size_t{8} : N * 4);
    std::array<uint8_t, kSize> slots{};  // 0 empty, else index + 1
    std::array<std::string_view, N> names{};

    template <class Fields>
    constexpr explicit KeyTable(const Fields& fields) {
        for (size_t i = 0; i < N; ++i) {
            names[i] = fields[i].name;
            size_t s = key_hash(fields[i].name) & (kSize - 1);
            while (slots[s] != 0) s = (s + 1) & (kSize - 1);
            slots[s] = static_cast<uint8_t>(i + 1);
        }
    }
    int find(std::string_view key) const {
        size_t s = key_hash(key) & (kSize - 1);
        for (;;) {
            uint8_t v = slots[s];
            if (v == 0) return -1;
            if (same_key(names[v - 1], key)) return v - 1;
            s = (s + 1) & (kSize - 1);
        }
    }
};

template <class R>
struct RecordMeta {
    static constexpr const auto& fields = Record<R>::fields;
    static constexpr size_t N = fields.size();
    static constexpr KeyTable<N> table{fields};
    static constexpr bool array_form() {
        if constexpr (requires { Record<R>::array_form; }) return Record<R>::array_form;
        else return true;
    }
    static const std::string& expecting() {
        static const std::string s = [] {
            if constexpr (requires { Record<R>::expecting; }) return std::string(Record<R>::expecting);
            else return "struct " + std::string(Record<R>::name);
        }();
        return s;
    }
    static std::string length_expecting() {
        std::string s = expecting() + " with ";
        append_u64(s, N);
        s += N == 1 ? " element" : " elements";
        return s;
    }
    // `,"name":` per field, back to back in one constant text: compact
    // writing appends them, and reading compares the text with the key that
    // usually comes next (the part after the comma).
    static constexpr auto field_name = [](size_t i) { return std::string_view(fields[i].name); };
    static constexpr auto key_texts =
        detail::pack_texts<detail::packed_size<N>(field_name, ",\"", "\":"), N>(field_name, ",\"", "\":");
    // Whether some field before field i is written whatever its value.
    static constexpr bool always_written_before(size_t i) {
        for (size_t j = 0; j < i; ++j)
            if (!fields[j].may_be_omitted()) return true;
        return false;
    }
    static constexpr std::string_view compact_key(size_t i) { return key_texts[i]; }
    // Fields seen so far while reading one object.
    static constexpr size_t kWords = (N + 63) / 64 == 0 ? 1 : (N + 63) / 64;
    using Seen = std::array<uint64_t, kWords>;
    static constexpr Seen required_mask = [] {
        Seen m{};
        for (size_t i = 0; i < N; ++i)
            if (fields[i].is_required()) m[i / 64] |= uint64_t{1} << (i % 64);
        return m;
    }();
    static bool seen_has(const Seen& s, size_t i) { return (s[i / 64] >> (i % 64)) & 1; }
    static void seen_set(Seen& s, size_t i) { s[i / 64] |= uint64_t{1} << (i % 64); }
    static std::string seq_expecting() {
        std::string s;
        append_u64(s, N);
        s += N == 1 ? " element in sequence" : " elements in sequence";
        return s;
    }
};

// The first required field not seen, in declaration order.
template <class R>
bool missing_check(const typename RecordMeta<R>::Seen& seen, std::string& err) {
    using M = RecordMeta<R>;
    for (size_t w = 0; w < M::kWords; ++w) {
        const uint64_t missing = M::required_mask[w] & ~seen[w];
        if (missing) [[unlikely]] {
            err = quoted_field("missing field ", M::fields[w * 64 + static_cast<size_t>(std::countr_zero(missing))].name);
            return false;
        }
    }
    return true;
}

}  // namespace detail

namespace detail {

// The in-order steps of read_record: each reads the separator before field
// I, its exact key and its value. 0: go on with the next field; 1: hand over
// to the general loop (the separator is read); 2: failed.
template <class R>
struct ObjectSteps {
    using M = RecordMeta<R>;
    typename M::Seen& seen;
    bool& first;
    bool& more;
    size_t& expect;

    template <size_t I>
    int step(Reader& r, R& out) {
        // Field I is the first member only at step 0 (any other way the
        // steps have handed over), so the separator and key are most often
        // exactly `,"name":` (at step 0 `"name":`), taken in one comparison.
        constexpr std::string_view with_comma = M::compact_key(I);
        if (r.accept(I == 0 ? with_comma.substr(1) : with_comma)) {
            first = false;
            more = true;
        } else {
            if (!r.object_next(first, more)) return 2;
            if (!more || !r.accept(with_comma.substr(1))) return 1;
        }
        M::seen_set(seen, I);
        constexpr const auto& f = M::fields[I];
        if (!f.read_text(r, out)) return 2;
        expect = I + 1;
        return 0;
    }
};

}  // namespace detail

// One record from text at the reader's position (object or array form).
template <class R>
bool read_record(Reader& r, R& out) {
    using M = detail::RecordMeta<R>;
    int c = r.peek_ws();
    if (c == '{') {
        if (!r.enter()) return false;
        r.bump();
        typename M::Seen seen{};
        bool first = true;
        bool more = false;
        size_t expect = 0;  // keys usually come in declaration order
        // Keys in declaration order, each `"name":` exactly as written here:
        // one unrolled step per field, which calls its reader directly. The
        // first step that meets anything else (another key, the end) leaves
        // the separator read and hands over to the general loop below.
        detail::ObjectSteps<R> steps{seen, first, more, expect};
        const int state = [&]<size_t... I>(std::index_sequence<I...>) {
            int st = 0;
            ((st = st != 0 ? st : steps.template step<I>(r, out)), ...);
            return st;
        }(std::make_index_sequence<M::N>{});
        if (state == 2) return false;
        bool separator_read = state == 1;
        for (;;) {
            if (!separator_read && !r.object_next(first, more)) return false;
            separator_read = false;
            if (!more) break;
            // Fast path: the text holds `"name":` of the expected field, not
            // yet seen (a key without escapes; only its exact bytes match).
            if (expect < M::N && !M::seen_has(seen, expect) && r.accept(M::compact_key(expect).substr(1))) {
                M::seen_set(seen, expect);
                if (!M::fields[expect].read_text(r, out)) return false;
                ++expect;
                continue;
            }
            std::string_view key;
            if (!r.read_key(key)) return false;
            int idx = expect < M::N && detail::same_key(M::table.names[expect], key) ? static_cast<int>(expect) : M::table.find(key);
            expect = static_cast<size_t>(idx + 1);
            if (idx < 0) {
                if (!r.colon() || !r.skip_value()) return false;
                continue;
            }
            // A key seen before fails where it was read, before its colon.
            if (M::seen_has(seen, static_cast<size_t>(idx))) [[unlikely]]
                return r.fail_here(detail::quoted_field("duplicate field ", M::fields[idx].name));
            M::seen_set(seen, static_cast<size_t>(idx));
            if (!r.colon() || !M::fields[idx].read_text(r, out)) return false;
        }
        std::string err;
        if (!detail::missing_check<R>(seen, err)) [[unlikely]] {
            r.bump();  // the closing brace
            return r.fail_here(err);
        }
        if (!r.object_end()) return false;
        r.leave();
        return true;
    }
    if (c == '[' && M::array_form()) {
        if (!r.enter()) return false;
        r.bump();
        bool first = true;
        bool more = true;
        for (size_t i = 0; i < M::N; ++i) {
            if (more && !r.array_next(first, more)) return false;
            if (!more) {
                if (M::fields[i].is_defaulted()) continue;
                r.bump();  // the closing bracket
                return r.fail_here(invalid_length_text(i, M::length_expecting()));
            }
            if (!M::fields[i].read_text(r, out)) return false;
        }
        if (!r.array_end()) return false;
        r.leave();
        return true;
    }
    return r.invalid_type(M::expecting());
}

// One record from the members of a parsed object; members whose key is no
// field are ignored.
template <class R>
bool read_record_members(std::span<const Member> members, R& out, std::string& err) {
    using M = detail::RecordMeta<R>;
    typename M::Seen seen{};
    size_t expect = 0;
    for (const Member& m : members) {
        int idx = expect < M::N && detail::same_key(M::table.names[expect], m.key) ? static_cast<int>(expect) : M::table.find(m.key);
        expect = static_cast<size_t>(idx + 1);
        if (idx < 0) continue;
        if (M::seen_has(seen, static_cast<size_t>(idx))) {
            err = detail::quoted_field("duplicate field ", M::fields[idx].name);
            return false;
        }
        M::seen_set(seen, static_cast<size_t>(idx));
        if (!M::fields[idx].read_value(m.value, out, err)) return false;
    }
    return detail::missing_check<R>(seen, err);
}

// One record from a parsed value (object or array form).
template <class R>
bool read_record(const Value& v, R& out, std::string& err) {
    using M = detail::RecordMeta<R>;
    if (v.is_object()) return read_record_members(std::span<const Member>(v.as_object()), out, err);
    if (v.is_array() && M::array_form()) {
        const Array& a = v.as_array();
        for (size_t i = 0; i < M::N; ++i) {
            if (i >= a.size()) {
                if (M::fields[i].is_defaulted()) continue;
                err = invalid_length_text(i, M::length_expecting());
                return false;
            }
            if (!M::fields[i].read_value(a[i], out, err)) return false;
        }
        if (a.size() > M::N) {
            err = invalid_length_text(a.size(), M::seq_expecting());
            return false;
        }
        return true;
    }
    err = invalid_type_text(v, M::expecting());
    return false;
}

template <class R>
void write_record(Writer& w, const R& rec) {
    using M = detail::RecordMeta<R>;
    w.begin_object();
    if (w.pretty()) {
        for (const auto& f : M::fields) {
            if (f.omitted && f.omitted(rec)) continue;
            w.plain_key(f.name);
            f.write(w, rec);
        }
    } else {
        // Unrolled over the table, so each field's writer is called directly.
        // Once a field that is always written has gone before, every later
        // key takes its comma; only before that does the writer decide.
        [&]<size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    constexpr const auto& f = M::fields[I];
                    if constexpr (f.may_be_omitted()) {
                        if (f.omitted(rec)) return;
                    }
                    if constexpr (M::always_written_before(I)) w.next_compact_key(M::compact_key(I));
                    else w.compact_key(M::compact_key(I));
                    f.write(w, rec);
                }(),
                ...);
        }(std::make_index_sequence<M::N>{});
    }
    w.end_object();
}

template <class R>
struct RecordCodec {
    using value_type = R;
    static bool read(Reader& r, R& out) { return read_record(r, out); }
    static bool read(const Value& v, R& out, std::string& err) { return read_record(v, out, err); }
    static void write(Writer& w, const R& rec) { write_record(w, rec); }
};

// ---------------------------------------------------------------- entry points

template <class T, class C = void>
bool read(Reader& r, T& out) {
    return CodecFor<T, C>::read(r, out);
}

// Reads the whole text as one T: white space may stand around it.
template <class T, class C = void>
Result<T> from_text(std::string_view text) {
    Reader r(text);
    T out{};
    if (!CodecFor<T, C>::read(r, out) || !r.finish()) return make_error(r.take_error());
    return out;
}

template <class T, class C = void>
Result<T> from_value(const Value& v) {
    T out{};
    std::string err;
    if (!CodecFor<T, C>::read(v, out, err)) return make_error(std::move(err));
    return out;
}

template <class R>
Result<R> from_members(std::span<const Member> members) {
    R out{};
    std::string err;
    bool ok;
    if constexpr (requires { json_read_members(members, out, err); }) ok = json_read_members(members, out, err);
    else ok = read_record_members(members, out, err);
    if (!ok) return make_error(std::move(err));
    return out;
}

template <class T, class C = void>
void write(Writer& w, const T& v) {
    CodecFor<T, C>::write(w, v);
}

template <class T, class C = void>
std::string to_text(const T& v) {
    std::string out;
    Writer w(out);
    CodecFor<T, C>::write(w, v);
    return out;
}

template <class T, class C = void>
std::string to_pretty_text(const T& v) {
    std::string out;
    Writer w(out, Writer::Style::pretty);
    CodecFor<T, C>::write(w, v);
    return out;
}

}  // namespace tallyvane::json
