// Records: typed JSON reading and writing driven by one field table per
// record (the entries are json::field<>, types/json/json_field.hpp; the calls
// that read and write a whole text are in types/json/json_convert.hpp).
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
//   bool ok = json::read_record(reader, quote);             // inside a larger text
//   json::write_record(writer, quote);
//   // (the record is then also a field, a list element and a top-level value
//   //  of json::from_text / to_text)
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
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "types/json/json_codec_for.hpp"
#include "types/json/json_errors.hpp"
#include "types/json/json_field.hpp"
#include "types/json/json_packed_texts.hpp"
#include "types/json/json_reader.hpp"
#include "types/json/json_value.hpp"
#include "types/json/json_writer.hpp"

namespace tallyvane::json {

namespace detail {

// Equality of short texts without a library call.
inline bool same_key(std::string_view a, std::string_view b) {
    return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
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
            err = missing_field_text(M::fields[w * 64 + static_cast<size_t>(std::countr_zero(missing))].name);
            return false;
        }
    }
    return true;
}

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
        }
        (std::make_index_sequence<M::N>{});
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
            int idx = expect < M::N && detail::same_key(M::table.names[expect], key) ? static_cast<int>(expect)
                                                                                     : M::table.find(key);
            expect = static_cast<size_t>(idx + 1);
            if (idx < 0) {
                if (!r.colon() || !r.skip_value()) return false;
                continue;
            }
            // A key seen before fails where it was read, before its colon.
            if (M::seen_has(seen, static_cast<size_t>(idx))) [[unlikely]]
                return r.fail_here(duplicate_field_text(M::fields[idx].name));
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
        int idx = expect < M::N && detail::same_key(M::table.names[expect], m.key) ? static_cast<int>(expect)
                                                                                   : M::table.find(m.key);
        expect = static_cast<size_t>(idx + 1);
        if (idx < 0) continue;
        if (M::seen_has(seen, static_cast<size_t>(idx))) {
            err = duplicate_field_text(M::fields[idx].name);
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
        }
        (std::make_index_sequence<M::N>{});
    }
    w.end_object();
}

}  // namespace tallyvane::json
