// Typed values to and from JSON in one call, for every type that has a
// codec (json_codec_for.hpp): records, enumerations, lists, optionals and
// the scalars.
//
//   Result<Quote> q = json::from_text<Quote>(text);        // whole text, one value
//   Result<Quote> q = json::from_value<Quote>(value);      // parsed tree, errors without position
//   Result<Quote> q = json::from_members<Quote>(members);  // kept object members
//   bool ok = json::read(reader, quote);                    // inside a larger text
//   std::string s = json::to_text(quote);                  // compact
//   std::string p = json::to_pretty_text(quote);           // two-space indented
//   json::write(writer, quote);
//   // lists work the same: json::from_text<std::vector<Quote>>(text)
//   // a codec of one's own as second argument: json::from_text<DateTime, json::UtcTime>(t)
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "types/json/json_codec_for.hpp"
#include "types/json/json_reader.hpp"
#include "types/json/json_record.hpp"
#include "types/json/json_value.hpp"
#include "types/json/json_writer.hpp"
#include "types/result.hpp"

namespace tallyvane::json {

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
