// The value tree: any JSON value, objects keeping their members in text
// order (duplicates kept). Built by the reader and written back by the
// writer (json_value.cpp).
//
//   Result<json::Value> v = json::Value::parse(text);  // or the error text
//   if (const json::Value* d = v->find("data"); d && d->is_array()) ...;
//   json::Value obj(json::Object{{"symbol", json::Value("ABC")}, {"n", 5}});
//   std::string s = obj.to_string();        // compact; to_pretty_string(): indented
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "types/json/json_number.hpp"
#include "types/result.hpp"

namespace tallyvane::json {

class Value;
struct Member;

using Array = std::vector<Value>;
using Object = std::vector<Member>;  // members in text order, duplicates kept

class Value {
public:
    enum class Type : uint8_t { null, boolean, int64, uint64, float64, string, array, object };

    // (Bodies below, after Member is complete.)
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    Value(int v);
    Value(int64_t v);
    Value(uint64_t v);
    Value(double v);
    explicit Value(const char* s);
    explicit Value(std::string s);
    explicit Value(std::string_view s);
    Value(Array a);
    Value(Object o);
    explicit Value(BigInteger b);
    static Value from_number(const Number& n);

    // A BigInteger reports float64.
    Type type() const {
        const size_t i = v_.index();
        return i == kBigIndex ? Type::float64 : static_cast<Type>(i);
    }
    bool is_big_integer() const { return v_.index() == kBigIndex; }
    bool is_null() const { return type() == Type::null; }
    bool is_bool() const { return type() == Type::boolean; }
    bool is_integer() const { return type() == Type::int64 || type() == Type::uint64; }
    bool is_number() const { return is_integer() || type() == Type::float64; }
    bool is_string() const { return type() == Type::string; }
    bool is_array() const { return type() == Type::array; }
    bool is_object() const { return type() == Type::object; }

    bool as_bool() const { return std::get<bool>(v_); }
    int64_t as_int64() const { return std::get<int64_t>(v_); }
    uint64_t as_uint64() const { return std::get<uint64_t>(v_); }
    double as_float64() const {
        if (const BigInteger* b = std::get_if<BigInteger>(&v_)) return b->value;
        return std::get<double>(v_);
    }
    // The literal of a big integer (precondition: is_big_integer()).
    const std::string& big_integer_digits() const { return std::get<BigInteger>(v_).digits; }
    // Any number as a 64-bit float.
    double as_double() const;
    // The number of a numeric value (precondition: is_number()).
    Number as_number() const;
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // First member with this key, or nullptr (also when not an object).
    const Value* find(std::string_view key) const;

    // Parses one JSON text (white space around it allowed, nothing else).
    static Result<Value> parse(std::string_view text);

    std::string to_string() const;         // compact
    std::string to_pretty_string() const;  // two-space indented

    // Numbers compare by value across the integer kinds; objects compare
    // member by member in order.
    friend bool operator==(const Value& a, const Value& b);

private:
    static constexpr size_t kBigIndex = 8;
    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object, BigInteger> v_;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(int v) : v_(static_cast<int64_t>(v)) {}
inline Value::Value(int64_t v) : v_(v) {}
inline Value::Value(uint64_t v) : v_(v) {}
inline Value::Value(double v) : v_(v) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}
inline Value::Value(BigInteger b) : v_(std::move(b)) {}

}  // namespace tallyvane::json
