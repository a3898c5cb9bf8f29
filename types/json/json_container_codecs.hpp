// The codecs of container fields: std::optional (null for none) and
// std::vector (a JSON array) of any element codec. They are chosen for such
// members by json_codec_for.hpp; a codec named for the field applies to the
// innermost type.
//
//   json::OptionalCodec<json::F64Codec>                // null or a number
//   json::ListCodec<json::StringCodec>::read(r, tags)  // ["a", "b"]
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "types/json/json_codecs.hpp"
#include "types/json/json_errors.hpp"
#include "types/json/json_reader.hpp"
#include "types/json/json_value.hpp"
#include "types/json/json_writer.hpp"

namespace tallyvane::json {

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

}  // namespace tallyvane::json
