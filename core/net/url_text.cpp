/*
 * url_character_problem scans bytes, counting a character at each byte that is not a UTF-8
 * continuation byte, and reports the first space, C0 control, DEL or two-byte C1 sequence;
 * url_scheme checks and lower-cases the text before the first colon.
 */
#include "core/net/url_text.hpp"

#include <fmt/format.h>

#include "types/ascii_text.hpp"

namespace tallyvane {
namespace {

// Five codes get their own wording; any other code is reported as a control character.
const char* name_of(unsigned code) {
    switch (code) {
        case 0x00: return "a NUL character";
        case 0x09: return "a tab";
        case 0x0A: return "a line feed";
        case 0x0D: return "a carriage return";
        case 0x20: return "a space";
        default: return "a control character";
    }
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::string> url_character_problem(std::string_view url) {
    // Counted from 1: in "ab\n" the line feed is character 3.
    std::size_t character = 0;
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if ((c & 0xC0) != 0x80) ++character;  // each character counted at its first byte
        // 0x100 marks no problem, since every reported code is below it.
        unsigned code = 0x100;
        if (c <= 0x20 || c == 0x7F) {
            code = c;
        } else if (c == 0xC2 && i + 1 < url.size()) {
            // U+0080 to U+009F in UTF-8: C2 80 to C2 9F.
            const auto next = static_cast<unsigned char>(url[i + 1]);
            // The second byte equals the code point here: C2 85 reports U+0085.
            if (next >= 0x80 && next <= 0x9F) code = next;
        }
        if (code == 0x100) continue;
        return fmt::format("the address holds {} (U+{:04X}) at character {}, which no address may carry", name_of(code),
                           code, character);
    }
    return std::nullopt;
}

std::string url_scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_letter(url[0])) return {};
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        // Any other character before the colon, such as the underscore in "a_b:x", means no scheme
        // at all.
        if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
        scheme += text::lower(c);
    }
    return scheme;
}

}  // namespace tallyvane
