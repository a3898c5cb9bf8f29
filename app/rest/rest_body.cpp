#include "app/rest/rest_body.hpp"

#include <algorithm>
#include <iterator>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>

#include "types/ascii_text.hpp"
#include "types/json.hpp"

namespace tallyvane::rest {
namespace {

// Charset labels that web clients read otherwise than ICU does, or that ICU
// does not know, with the converter that decodes them as web clients do (the
// label table of the web's encoding standard). Every other label goes to ICU
// as it is. Labels are looked up trimmed and lower-cased.
struct WebLabel {
    std::string_view label;
    const char* converter;
};

constexpr WebLabel kWebLabels[] = {
    // The Latin-1 and ASCII names all mean windows-1252 on the web; ICU
    // reads them as ISO-8859-1 and US-ASCII.
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    // Likewise Latin-5 means windows-1254.
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    // UTF-16 without an order is little-endian on the web, big-endian in ICU.
    {"csunicode", "UTF-16LE"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"},
    {"utf-16", "UTF-16LE"},
    {"unicodefffe", "UTF-16BE"},
    // GBK and GB2312 are read as their superset gb18030.
    {"chinese", "gb18030"},
    {"csgb2312", "gb18030"},
    {"csiso58gb231280", "gb18030"},
    {"gb2312", "gb18030"},
    {"gb_2312", "gb18030"},
    {"gb_2312-80", "gb18030"},
    {"gbk", "gb18030"},
    {"iso-ir-58", "gb18030"},
    {"x-gbk", "gb18030"},
    // Big5 as the web reads it holds the Hong Kong additions.
    {"big5", "Big5-HKSCS"},
    {"cn-big5", "Big5-HKSCS"},
    {"csbig5", "Big5-HKSCS"},
    {"x-x-big5", "Big5-HKSCS"},
    // EUC-KR as the web reads it is the Windows superset.
    {"cseuckr", "windows-949"},
    {"euc-kr", "windows-949"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csiso88598e", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8"},
    {"logical", "ISO-8859-8"},
    {"visual", "ISO-8859-8"},
    {"koi", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
};

constexpr const char* kDefaultConverter = "UTF-8";

// The charset parameter of a Content-Type value, lower-cased and trimmed;
// "" when none.
std::string charset_of(std::string_view content_type) {
    const std::string lowered = text::lower(content_type);
    const auto at = lowered.find("charset=");
    if (at == std::string::npos) return {};
    std::string_view value = std::string_view(lowered).substr(at + 8);
    if (value.starts_with('"')) {
        value = value.substr(1, value.find('"', 1) - 1);
    } else {
        value = value.substr(0, value.find_first_of("; \t"));
    }
    return std::string(text::trim(value));
}

// The ICU converter for a charset label, or null when neither the web's
// table nor ICU knows it. A label outside printable ASCII is no name, and
// the empty one would give ICU's default converter.
icu::LocalUConverterPointer converter_for(const std::string& label) {
    const bool a_name = !label.empty() && label.size() <= UCNV_MAX_CONVERTER_NAME_LENGTH &&
                        std::all_of(label.begin(), label.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; });
    if (!a_name) return icu::LocalUConverterPointer();
    const auto* web =
        std::find_if(std::begin(kWebLabels), std::end(kWebLabels), [&](const WebLabel& w) { return w.label == label; });
    const char* name = web == std::end(kWebLabels) ? label.c_str() : web->converter;
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUConverterPointer converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) return icu::LocalUConverterPointer();
    return converter;
}

// Every byte sequence the converter cannot decode, malformed or unmapped,
// becomes one U+FFFD (ICU's own substitute is U+001A for some single-byte
// sets).
void substitute_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                            UConverterCallbackReason reason, UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
    static constexpr UChar kReplacement = 0xFFFD;
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, status);
}

// The whole of bytes decoded by the converter, as UTF-8.
std::string decode(std::string_view bytes, UConverter* converter) {
    if (bytes.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter, substitute_replacement, nullptr, nullptr, nullptr, &status);
    std::u16string units(bytes.size() + 16, u'\0');
    UChar* target = units.data();
    const char* source = bytes.data();
    for (;;) {
        status = U_ZERO_ERROR;
        ucnv_toUnicode(converter, &target, units.data() + units.size(), &source, bytes.data() + bytes.size(), nullptr,
                       true, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
        const auto written = target - units.data();
        units.resize(units.size() * 2);
        target = units.data() + written;
    }
    // With the substitute callback no byte stops the conversion: the units
    // hold the whole body.
    const std::size_t length = static_cast<std::size_t>(target - units.data());
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(units.data(), i, length, c);
        json::append_utf8(out, U_IS_SURROGATE(c) ? 0xFFFD : static_cast<char32_t>(c));
    }
    return out;
}

std::string decode(std::string_view bytes, const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUConverterPointer converter(ucnv_open(name, &status));
    return decode(bytes, converter.getAlias());
}

}  // namespace

std::string body_text(std::string_view body, std::string_view content_type) {
    // A byte-order mark decides over the label.
    if (body.starts_with("\xEF\xBB\xBF")) return decode(body.substr(3), "UTF-8");
    if (body.starts_with("\xFF\xFE")) return decode(body.substr(2), "UTF-16LE");
    if (body.starts_with("\xFE\xFF")) return decode(body.substr(2), "UTF-16BE");
    auto converter = converter_for(charset_of(content_type));
    if (!converter.isValid()) return decode(body, kDefaultConverter);
    return decode(body, converter.getAlias());
}

Result<std::string> json_value_answer(std::string body) {
    // Checked and made compact where it lies: no tree of a large answer, and
    // no second copy of its text.
    if (!json::compact_in_place(body)) return make_error(std::string(kDecodeError));
    return body;
}

}  // namespace tallyvane::rest
