// Any text either fails to read with a positioned error, or reads to a row
// whose written form reads back to the same row. The value-tree path agrees
// with the text path on objects, and any tree written and parsed again is the
// same tree.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "types/alert_row.hpp"
#include "types/json.hpp"

using namespace tallyvane;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool has_position(const std::string& error) { return error.find(" at line ") != std::string::npos; }

// Whether the skipper's error agrees with the parser's: the same text at the
// same place, but that a comma before a closing bracket, a trailing comma to
// the parser, leaves the skipper at the bracket where a value or a key is due.
bool skipper_agrees(const std::string& skipped, const std::string& parsed) {
    const std::string trailing = "trailing comma";
    if (parsed.rfind(trailing, 0) != 0) return skipped == parsed;
    const std::string at = parsed.substr(trailing.size());
    return skipped == "expected value" + at || skipped == "key must be a string" + at;
}

// A sentiment beyond the 32-bit range is written as null and reads back as none.
AlertRow normalised(AlertRow row) {
    if (row.news_sentiment && !std::isfinite(*row.news_sentiment)) row.news_sentiment.reset();
    return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto row = AlertRow::deserialize(text);
    if (row) {
        auto again = AlertRow::deserialize(row->serialize());
        check(again.ok());
        check(*again == normalised(*row));
    } else {
        check(has_position(row.error()));
    }

    auto tree = json::Value::parse(text);
    if (!tree) {
        check(has_position(tree.error()));
        // The skipper of the values of unknown keys checks their syntax only,
        // not their content: UTF-8, surrogate pairs, number range, depth.
        const std::string& e = tree.error();
        const bool content_error = e.find("invalid unicode code point") != std::string::npos ||
                                   e.find("hex escape") != std::string::npos ||
                                   e.find("number out of range") != std::string::npos ||
                                   e.find("recursion limit exceeded") != std::string::npos;
        if (!content_error) {
            // A text that is no well-formed JSON never reads as a row, and
            // the skipper meets the syntax error too, at the same place.
            check(!row.ok());
            json::Reader skipper(text);
            check(!(skipper.skip_value() && skipper.finish()));
            check(skipper_agrees(skipper.error(), e));
        }
        return 0;
    }
    auto reparsed = json::Value::parse(tree->to_string());
    check(reparsed.ok() && *reparsed == *tree);
    auto pretty = json::Value::parse(tree->to_pretty_string());
    check(pretty.ok() && *pretty == *tree);

    auto from_tree = AlertRow::deserialize(*tree);
    if (row && tree->is_object()) {
        check(from_tree.ok());
        check(*from_tree == *row);
    }
    if (from_tree) {
        auto back = AlertRow::deserialize(from_tree->serialize());
        check(back.ok() && *back == normalised(*from_tree));
    }

    json::Reader skipper(text);
    check(skipper.skip_value() && skipper.finish());
    return 0;
}
