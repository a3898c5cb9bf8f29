#include "app/rest_client.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>

#include "core/log.hpp"
#include "core/log_text.hpp"
#include "types/json.hpp"

namespace tallyvane::rest {
namespace {

struct Reason {
    int code;
    const char* phrase;
};

// The registered reason phrases.
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::string url_of(const ServerAccess& access, const Call& call) {
    std::string url = access.base_url + call.path;
    if (!call.query.empty()) {
        url += '?';
        url += call.query;
    }
    return url;
}

// ---------------------------------------------------------------------------
// Body text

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
    std::string lowered(content_type);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = lowered.find("charset=");
    if (at == std::string::npos) return {};
    std::string value = lowered.substr(at + 8);
    if (value.starts_with('"')) {
        value = value.substr(1, value.find('"', 1) - 1);
    } else {
        value = value.substr(0, value.find_first_of("; \t"));
    }
    const auto first = value.find_first_not_of(" \t\r\n\f");
    if (first == std::string::npos) return {};
    return value.substr(first, value.find_last_not_of(" \t\r\n\f") - first + 1);
}

// The ICU converter for a charset label, or null when neither the web's
// table nor ICU knows it. A label outside printable ASCII is no name, and
// the empty one would give ICU's default converter.
icu::LocalUConverterPointer converter_for(const std::string& label) {
    const bool a_name = !label.empty() && label.size() <= UCNV_MAX_CONVERTER_NAME_LENGTH &&
                        std::all_of(label.begin(), label.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; });
    if (!a_name) return icu::LocalUConverterPointer();
    const auto* web = std::find_if(std::begin(kWebLabels), std::end(kWebLabels),
                                   [&](const WebLabel& w) { return w.label == label; });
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
        ucnv_toUnicode(converter, &target, units.data() + units.size(), &source, bytes.data() + bytes.size(),
                       nullptr, true, &status);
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

ServerAccess server_access(const RuntimeSettings& settings) {
    return ServerAccess{settings.api_url_or_default(), settings.api_key};
}

rt::Task<ServerAccess> read_server_access(const AppState& state) {
    auto settings = co_await state.settings->read();
    ServerAccess access = server_access(*settings);
    settings.unlock();
    co_return access;
}

std::string status_text(int status) {
    const auto* it = std::find_if(std::begin(kReasons), std::end(kReasons),
                                  [status](const Reason& r) { return r.code == status; });
    return fmt::format("{} {}", status, it == std::end(kReasons) ? "<unknown status code>" : it->phrase);
}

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

rt::Task<Result<std::string>> call(ServerAccess access, Call call, http::Options options) {
    http::Request request;
    request.method = call.method;
    request.url = url_of(access, call);
    request.api_key = std::move(access.api_key);
    request.json_body = std::move(call.json_body);
    request.read_body_on_success = call.answer == Answer::Body;
    request.read_body_on_failure = call.answer == Answer::StatusOnly;

    // Every call writes its line here: the prefix names the line's kind, so
    // that the log's limit holds back a flood of one call, not a burst of
    // different calls (a page opening several dossiers at once).
    log::get(log::kGuiTarget)->info_of_kind(call.log_prefix + "{}", call.log_prefix + log::url_for_log(request.url));

    http::Outcome outcome = co_await http::exchange(std::move(request), std::move(options));
    if (auto* failure = std::get_if<http::Failure>(&outcome)) {
        switch (failure->kind) {
        case http::Failure::Kind::Client: co_return make_error(failure->description());
        case http::Failure::Kind::Body: co_return make_error("Failed to parse response: " + failure->description());
        default: co_return make_error("HTTP request failed: " + failure->description());
        }
    }
    auto& response = std::get<http::Response>(outcome);
    const bool success = response.status >= 200 && response.status <= 299;
    if (call.answer == Answer::StatusOnly) {
        if (success) co_return std::string();
        co_return make_error(fmt::format("API returned status {}: {}", status_text(response.status),
                                         body_text(response.body, response.content_type)));
    }
    if (!success) co_return make_error("API returned status " + status_text(response.status));
    co_return std::move(response.body);
}

rt::Task<Result<std::string>> call(const AppState& state, Call call, http::Options options) {
    ServerAccess access = co_await read_server_access(state);
    co_return co_await rest::call(std::move(access), std::move(call), std::move(options));
}

rt::Task<Result<std::string>> call(ServerAccess access, Call request) {
    return call(std::move(access), std::move(request), http::Options());
}

rt::Task<Result<std::string>> call(const AppState& state, Call request) {
    return call(state, std::move(request), http::Options());
}

}  // namespace tallyvane::rest
