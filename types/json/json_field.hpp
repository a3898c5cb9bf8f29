// One entry of a record's field table: the member, its key, its flags and
// the codec that reads and writes it (json_record.hpp shows a whole table).
//
//   json::field<&Quote::symbol>("symbol")                          // required
//   json::field<&Quote::size>("size", json::omit_none)             // optional member: may be
//                                                                  //   missing, left out when none
//   json::field<&Quote::tags>("tags", json::defaulted | json::omit_empty)
//   json::field<&Quote::at, json::UtcTime>("at")                   // a codec of its own
//
// A field is required unless it is flagged `defaulted` (missing -> the value
// of a default-built record) or its member is a std::optional (missing ->
// none).
#pragma once

#include <string>
#include <string_view>

#include "types/json/json_codec_for.hpp"
#include "types/json/json_packed_texts.hpp"
#include "types/json/json_reader.hpp"
#include "types/json/json_value.hpp"
#include "types/json/json_writer.hpp"

namespace tallyvane::json {

// Field flags.
inline constexpr unsigned defaulted = 1;   // missing key / trailing array value -> default
inline constexpr unsigned omit_empty = 2;  // not written when the container is empty
inline constexpr unsigned omit_none = 4;   // not written when the optional holds none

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

template <class M>
struct member_traits;
template <class R, class T>
struct member_traits<T R::*> {
    using record = R;
    using type = T;
};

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
    // Field names are written unescaped.
    if (!detail::is_plain_name(name)) throw "field name needs escaping";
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

}  // namespace tallyvane::json
