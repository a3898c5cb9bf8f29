// The texts of value errors: what a value is, in the words of the "invalid
// type" messages, and the other messages about values, fields and variants.
#include <string>

#include "types/json/json_errors.hpp"
#include "types/json/json_writer.hpp"
#include "types/utf8.hpp"

namespace tallyvane::json {

std::string debug_quoted(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // A length of 0 means the byte at i starts no valid sequence; only that one byte is
        // escaped and the scan moves on by one.
        const size_t n = utf8::sequence_length(s, i);
        if (n == 0) {
            const char esc[4] = {'\\', 'x', hex[c >> 4], hex[c & 0xF]};
            out.append(esc, 4);
            ++i;
            continue;
        }
        // A multi-byte sequence is copied whole, so its bytes never reach the ASCII escapes below.
        if (n > 1) {
            out.append(s, i, n);
            i += n;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xF];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string describe_string(std::string_view s) { return "string " + debug_quoted(s); }

std::string describe(const Number& n) {
    std::string out;
    switch (n.kind) {
        case Number::Kind::u64:
            out = "integer `";
            append_u64(out, n.u);
            break;
        case Number::Kind::i64:
            out = "integer `";
            append_i64(out, n.i);
            break;
        case Number::Kind::f64: out = "floating point `" + display_float(n.f); break;
        // Big integers show their literal text as it was read. That is how "-0", which the number
        // reader stores as big, appears as integer `-0` and not as a float.
        case Number::Kind::big:
            out = "integer `";
            out += n.digits;
            break;
    }
    out += '`';
    return out;
}

std::string describe(const Value& v) {
    switch (v.type()) {
        case Value::Type::null: return "null";
        case Value::Type::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Type::int64:
        case Value::Type::uint64:
        case Value::Type::float64: return describe(v.as_number());
        case Value::Type::string: return describe_string(v.as_string());
        case Value::Type::array: return "sequence";
        case Value::Type::object: return "map";
    }
    // Reached only for a type value outside the enumerators handled in the switch.
    return "null";
}

namespace {

// "<kind>: <what>, expected <expected>"
std::string expected_text(std::string_view kind, std::string_view what, std::string_view expected) {
    // For example, ("invalid value", "map", "map with a single key") gives "invalid value: map,
    // expected map with a single key".
    std::string out(kind);
    out += ": ";
    out += what;
    out += ", expected ";
    out += expected;
    return out;
}

// "<prefix> `name`"
std::string field_text(std::string_view prefix, std::string_view name) {
    std::string out(prefix);
    out += " `";
    out += name;
    out += '`';
    return out;
}

}  // namespace

std::string invalid_type_text(const Value& v, std::string_view expected) {
    return expected_text("invalid type", describe(v), expected);
}

std::string invalid_type_text_of(std::string_view what, std::string_view expected) {
    return expected_text("invalid type", what, expected);
}

std::string invalid_value_text(std::string_view what, std::string_view expected) {
    return expected_text("invalid value", what, expected);
}

std::string missing_field_text(std::string_view name) { return field_text("missing field", name); }

std::string duplicate_field_text(std::string_view name) { return field_text("duplicate field", name); }

std::string unknown_variant_text(std::string_view name, const std::string_view* names, size_t count) {
    std::string out = "unknown variant `";
    out += name;
    // With an empty table there is no list to offer, so the message ends after the name.
    if (count == 0) {
        out += "`, there are no variants";
        return out;
    }
    out += "`, expected ";
    if (count == 1) {
        out += '`';
        out += names[0];
        out += '`';
    } else if (count == 2) {
        out += '`';
        out += names[0];
        out += "` or `";
        out += names[1];
        out += '`';
    } else {
        out += "one of ";
        // Each name after the first is preceded by ", " and no "or" is written, so three names
        // give "one of `a`, `b`, `c`".
        for (size_t i = 0; i < count; ++i) {
            if (i) out += ", ";
            out += '`';
            out += names[i];
            out += '`';
        }
    }
    return out;
}

std::string invalid_length_text(size_t n, std::string_view expected) {
    std::string out = "invalid length ";
    // For example, n = 3 and expected "a list of 2" give "invalid length 3, expected a list of 2".
    append_u64(out, n);
    out += ", expected ";
    out += expected;
    return out;
}

}  // namespace tallyvane::json
