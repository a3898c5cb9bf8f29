// The value tree: built from text by the reader, compared, and written back.
#include <string>
#include <vector>

#include "types/json/json_detail.hpp"
#include "types/json/json_reader.hpp"
#include "types/json/json_value.hpp"
#include "types/json/json_writer.hpp"

namespace tallyvane::json {

using internal::is_digit;
using internal::kEofValue;
using internal::kExpectedValue;

Value Value::from_number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::u64: return Value(n.u);
        case Number::Kind::i64: return Value(n.i);
        case Number::Kind::big: return Value(BigInteger{n.f, std::string(n.digits)});
        default: return Value(n.f);
    }
}

double Value::as_double() const { return as_number().as_double(); }

Number Value::as_number() const {
    switch (type()) {
        case Type::int64: return Number::from_i64(std::get<int64_t>(v_));
        case Type::uint64: return Number::from_u64(std::get<uint64_t>(v_));
        default:
            if (const BigInteger* b = std::get_if<BigInteger>(&v_)) return Number::from_big(b->value, b->digits);
            return Number::from_f64(std::get<double>(v_));
    }
}

const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    for (const auto& m : as_object())
        if (m.key == key) return &m.value;
    return nullptr;
}

Result<Value> Value::parse(std::string_view text) {
    Reader r(text);
    Value v;
    if (!r.read_value(v) || !r.finish()) return make_error(r.take_error());
    return v;
}

std::string Value::to_string() const {
    std::string out;
    Writer w(out);
    w.value(*this);
    return out;
}

std::string Value::to_pretty_string() const {
    std::string out;
    Writer w(out, Writer::Style::pretty);
    w.value(*this);
    return out;
}

bool operator==(const Value& a, const Value& b) {
    if (a.is_integer() && b.is_integer()) {
        Number x = a.as_number();
        Number y = b.as_number();
        if (x.kind == y.kind) return x.u == y.u;
        // one negative i64, one u64 -> equal only if the i64 is non-negative
        int64_t i = x.kind == Number::Kind::i64 ? x.i : y.i;
        uint64_t u = x.kind == Number::Kind::u64 ? x.u : y.u;
        return i >= 0 && static_cast<uint64_t>(i) == u;
    }
    // A big integer equals the float it stands for.
    if (a.is_big_integer() || b.is_big_integer())
        return a.type() == Value::Type::float64 && b.type() == Value::Type::float64 && a.as_float64() == b.as_float64();
    return a.v_ == b.v_;
}

namespace {
// Elements and members of the arrays and objects being read gather on stacks
// shared by all levels (and reused by every reader of the thread; each level
// only touches what lies above its own base), then move into containers of
// the exact size.
thread_local std::vector<Value> value_stack_;
thread_local std::vector<Member> member_stack_;

// The items of one level, those above base on its stack, moved into a
// container of their number and taken off the stack. Inlined into each
// level's reading: as a call it costs the tree reading a few per cent.
template <class T>
[[gnu::always_inline]] inline std::vector<T> take_level(std::vector<T>& stack, size_t base) {
    std::vector<T> items;
    items.reserve(stack.size() - base);
    for (size_t i = base; i < stack.size(); ++i) items.push_back(std::move(stack[i]));
    stack.resize(base);
    return items;
}
}  // namespace

bool Reader::read_value(Value& out) {
    int c = peek_ws();
    if (c == -1) return fail_peek(kEofValue);
    const size_t values = value_stack_.size();
    const size_t members = member_stack_.size();
    if (read_value_inner(out)) return true;
    // A failure leaves partial levels on the stacks.
    value_stack_.resize(values);
    member_stack_.resize(members);
    return false;
}

bool Reader::read_value_inner(Value& out) {
    int c = peek_ws();
    switch (c) {
        case -1: return fail_peek(kEofValue);
        case 'n':
            bump();
            out = Value();
            return parse_ident("ull");
        case 't':
            bump();
            out = Value(true);
            return parse_ident("rue");
        case 'f':
            bump();
            out = Value(false);
            return parse_ident("alse");
        case '"': {
            bump();
            std::string s;
            if (!parse_string_body(s)) return false;
            out = Value(std::move(s));
            return true;
        }
        case '[': {
            if (!enter()) return false;
            bump();
            const size_t base = value_stack_.size();
            bool first = true;
            bool more = false;
            for (;;) {
                if (!array_next(first, more)) return false;
                if (!more) break;
                Value item;
                if (!read_value_inner(item)) return false;
                value_stack_.push_back(std::move(item));
            }
            if (!array_end()) return false;
            leave();
            out = Value(take_level(value_stack_, base));
            return true;
        }
        case '{': {
            if (!enter()) return false;
            bump();
            const size_t base = member_stack_.size();
            bool first = true;
            bool more = false;
            for (;;) {
                if (!object_next(first, more)) return false;
                if (!more) break;
                bump();
                Member m;
                if (!parse_string_body(m.key) || !colon() || !read_value_inner(m.value)) return false;
                member_stack_.push_back(std::move(m));
            }
            if (!object_end()) return false;
            leave();
            out = Value(take_level(member_stack_, base));
            return true;
        }
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                if (!parse_short_number(n) && !parse_number_at(n)) return false;
                out = Value::from_number(n);
                return true;
            }
            return fail_peek(kExpectedValue);
    }
}

void Writer::value(const Value& v) {
    switch (v.type()) {
        case Value::Type::null: null_value(); break;
        case Value::Type::boolean: bool_value(v.as_bool()); break;
        case Value::Type::int64: i64_value(v.as_int64()); break;
        case Value::Type::uint64: u64_value(v.as_uint64()); break;
        case Value::Type::float64: f64_value(v.as_float64()); break;
        case Value::Type::string: string_value(v.as_string()); break;
        case Value::Type::array:
            begin_array();
            for (const auto& item : v.as_array()) value(item);
            end_array();
            break;
        case Value::Type::object:
            begin_object();
            for (const auto& m : v.as_object()) {
                key(m.key);
                value(m.value);
            }
            end_object();
            break;
    }
}

}  // namespace tallyvane::json
