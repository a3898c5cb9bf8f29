// Enumeration and variant names: a JSON string holding the name, or the
// one-member object {"Name": null}.
#include <string>

#include "types/json/json_enum.hpp"
#include "types/json/json_errors.hpp"

namespace tallyvane::json {

namespace {

// Scans the table in order and stops at the first equal name, so with duplicate names the lower
// index wins; on no match, index is left as it was.
bool match_name(std::string_view name, const std::string_view* names, size_t count, size_t& index) {
    for (size_t i = 0; i < count; ++i) {
        if (names[i] == name) {
            index = i;
            return true;
        }
    }
    return false;
}

}  // namespace

// The failure position is taken after the whole string has been read, so an unknown name is
// reported at its end rather than at its opening quote.
bool read_variant_identifier(Reader& r, const std::string_view* names, size_t count, size_t& index) {
    std::string_view name;
    if (!r.read_string_view(name, "variant identifier")) return false;
    if (!match_name(name, names, count, index)) return r.fail_here(unknown_variant_text(name, names, count));
    return true;
}

bool read_variant_name(Reader& r, const std::string_view* names, size_t count, size_t& index) {
    int c = r.peek_ws();
    // Looks ahead without consuming; only the opening byte decides which of the two accepted forms
    // is parsed.
    if (c == '"') return read_variant_identifier(r, names, count, index);
    if (c == '{') {
        // Each successful enter here is matched by the leave after the closing brace; the failure
        // returns below skip leave.
        if (!r.enter()) return false;
        r.bump();
        if (!read_variant_identifier(r, names, count, index)) return false;
        // Takes the key, then the colon, then a unit value as the member's value; any fault
        // returns the error those calls set.
        if (!r.colon() || !r.read_unit("unit")) return false;
        int d = r.peek_ws();
        if (d == '}') {
            r.bump();
            r.leave();
            return true;
        }
        if (d == -1) return r.fail_here("EOF while parsing an object");
        // Only one member is allowed: a comma opening a second member, like any other byte here,
        // fails as "expected value".
        return r.fail_here("expected value");
    }
    if (c == -1) return r.fail_peek("EOF while parsing a value");
    return r.fail_peek("expected value");
}

bool variant_name_from_value(const Value& v, const std::string_view* names, size_t count, size_t& index,
                             std::string& err) {
    if (v.is_string()) {
        if (!match_name(v.as_string(), names, count, index)) {
            err = unknown_variant_text(v.as_string(), names, count);
            return false;
        }
        return true;
    }
    if (v.is_object()) {
        const Object& members = v.as_object();
        // An empty object fails here too, because it has zero members.
        if (members.size() != 1) {
            err = invalid_value_text("map", "map with a single key");
            return false;
        }
        if (!match_name(members[0].key, names, count, index)) {
            err = unknown_variant_text(members[0].key, names, count);
            return false;
        }
        const Value& inner = members[0].value;
        // This accepts null or an empty object as the unit, which is more than the text path takes
        // through read_unit.
        if (inner.is_null() || (inner.is_object() && inner.as_object().empty())) return true;
        err = invalid_type_text(inner, "unit");
        return false;
    }
    err = invalid_type_text(v, "string or map");
    return false;
}

}  // namespace tallyvane::json
