// The texts of the errors about values, one form for every reader of the
// module (the reader's own, the codecs', the records', the envelopes'). They
// carry no position: a reader of text adds it with Reader::fail_here(text),
// a reader of a parsed Value hands the text on as it is (json_errors.cpp).
//
//   err = json::invalid_type_text(v, "a string");
//       // "invalid type: integer `5`, expected a string"
//   return r.fail_here(json::missing_field_text("symbol"));
//       // "missing field `symbol` at line 1 column 2"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "types/json/json_number.hpp"
#include "types/json/json_value.hpp"

namespace tallyvane::json {

// What a value is, in the words of the "invalid type" texts: "null",
// "boolean `true`", "integer `5`" (also for big integers, with their literal), "floating point `2.5`", "string
// \"abc\"", "sequence", "map".
std::string describe(const Value& v);
std::string describe(const Number& n);
// "string " and the text in its debug_quoted form.
std::string describe_string(std::string_view s);
// A text in double quotes as error texts and log lines show it: \" \\ \n
// \r \t \0, other control bytes and DEL as \u{hex}, each byte that starts
// no valid UTF-8 sequence as \xhh, everything else unchanged.
std::string debug_quoted(std::string_view s);
// "invalid type: <what>, expected <expected>", what being describe(v) or a
// description given as it is.
std::string invalid_type_text(const Value& v, std::string_view expected);
std::string invalid_type_text_of(std::string_view what, std::string_view expected);
// "invalid value: <what>, expected <expected>" (a value of the right type
// that is not one of those wanted: an integer out of range, a string of more
// than one character).
std::string invalid_value_text(std::string_view what, std::string_view expected);
// "unknown variant `name`, expected one of `a`, `b`, `c`" (also the one- and
// two-name forms "expected `a`" / "expected `a` or `b`").
std::string unknown_variant_text(std::string_view name, const std::string_view* names, size_t count);
// "invalid length N, expected <expected>"
std::string invalid_length_text(size_t n, std::string_view expected);
// "missing field `name`" and "duplicate field `name`".
std::string missing_field_text(std::string_view name);
std::string duplicate_field_text(std::string_view name);

// A 64-bit float as the "floating point `...`" texts show it: plain digits,
// never an exponent, ".0" added to integral values ("1500.0", "2.5").
// (Written with the number texts, in json_number.cpp.)
std::string display_float(double v);

}  // namespace tallyvane::json
