// Which codec a member type gets, and the hooks by which a type brings its
// own. Field kinds come from the member type: std::string, bool, double
// (f64), float (f32, rounded; beyond range -> +-inf), int64_t/int32_t/
// uint32_t/uint16_t/uint8_t/uint64_t (i64 ... u64; json::Usize names
// "usize"), char32_t (one character), tallyvane::DateTime (keeps the text's
// offset; json::LocalTime / json::UtcTime convert), json::Value (any value),
// std::optional<X>, std::vector<X>, enumerations with a json::Enum<E> table
// (names in value order), and records with a json::Record<R> table or with
// the three hooks
//   bool json_read(json::Reader&, T&);
//   bool json_read(const json::Value&, T&, std::string& error);
//   void json_write(json::Writer&, const T&);
// found by argument-dependent lookup (hooks win over a table; a record whose
// table lives in one .cpp file exports itself through the hooks, implemented
// with json::read_record / json::write_record, plus
//   bool json_read_members(std::span<const json::Member>, T&, std::string& error);
// for json::from_members).
//
// A codec given as the second template argument applies to the innermost
// type: CodecFor<std::optional<DateTime>, json::LocalTime> reads an optional
// local time, CodecFor<std::vector<DateTime>, json::LocalTime> a list of them.
//
//   using C = json::CodecFor<std::vector<std::string>>;   // ListCodec<StringCodec>
//   C::read(reader, tags);
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "types/datetime.hpp"
#include "types/json/json_codecs.hpp"
#include "types/json/json_container_codecs.hpp"
#include "types/json/json_enum.hpp"
#include "types/json/json_reader.hpp"
#include "types/json/json_time_codec.hpp"
#include "types/json/json_value.hpp"
#include "types/json/json_writer.hpp"

namespace tallyvane::json {

// The field table of a record, specialised per type (types/json/json_record.hpp
// shows how a record declares its table).
template <class R>
struct Record;

// Records with a table are read and written by the machinery of
// types/json/json_record.hpp.
template <class R>
bool read_record(Reader& r, R& out);
template <class R>
bool read_record(const Value& v, R& out, std::string& err);
template <class R>
void write_record(Writer& w, const R& rec);

template <class R>
struct RecordCodec {
    using value_type = R;
    static bool read(Reader& r, R& out) { return read_record(r, out); }
    static bool read(const Value& v, R& out, std::string& err) { return read_record(v, out, err); }
    static void write(Writer& w, const R& rec) { write_record(w, rec); }
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

}  // namespace detail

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
concept HasRecordTable = requires {
    Record<T>::fields;
};
template <class T>
concept HasEnumTable = std::is_enum_v<T> && requires {
    Enum<T>::names;
};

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
    else if constexpr (is_optional<T>::value)
        return OptionalCodec<decltype(resolve_codec<typename T::value_type, C>())>{};
    else if constexpr (is_vector<T>::value) return ListCodec<decltype(resolve_codec<typename T::value_type, C>())>{};
    else static_assert(sizeof(T) == 0, "codec does not fit the member type");
}

}  // namespace detail

template <class T, class C = void>
using CodecFor = decltype(detail::resolve_codec<T, C>());

}  // namespace tallyvane::json
