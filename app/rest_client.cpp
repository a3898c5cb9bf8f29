#include "app/rest_client.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_text.hpp"
#include "types/json.hpp"
#include "types/utf8.hpp"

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

constexpr char32_t kReplacement = 0xFFFD;

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    auto unit = [&](size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char32_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
    };
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                json::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        json::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    if (i < bytes.size()) json::append_utf8(out, kReplacement);  // an odd last byte
    return out;
}

// windows-1252, which is also what the web reads "iso-8859-1" and "us-ascii" as.
std::string decode_windows_1252(std::string_view bytes) {
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        json::append_utf8(out, c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c);
    }
    return out;
}

// The charset parameter of a Content-Type value, lower-cased; "" when none.
std::string charset_of(std::string_view content_type) {
    std::string lowered(content_type);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = lowered.find("charset=");
    if (at == std::string::npos) return {};
    std::string value = lowered.substr(at + 8);
    value = value.substr(0, value.find_first_of("; \t"));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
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
    if (body.starts_with("\xEF\xBB\xBF")) return utf8::replace_invalid(body.substr(3));
    if (body.starts_with("\xFF\xFE")) return decode_utf16(body.substr(2), false);
    if (body.starts_with("\xFE\xFF")) return decode_utf16(body.substr(2), true);
    const std::string charset = charset_of(content_type);
    if (charset == "utf-16le" || charset == "utf-16") return decode_utf16(body, false);
    if (charset == "utf-16be") return decode_utf16(body, true);
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "ascii" ||
        charset == "windows-1252" || charset == "cp1252")
        return decode_windows_1252(body);
    return utf8::replace_invalid(body);
}

Result<std::string> json_value_answer(std::string_view body) {
    auto value = json::Value::parse(body);
    if (!value) return make_error(std::string(kDecodeError));
    return value->to_string();
}

rt::Task<Result<std::string>> call(ServerAccess access, Call call, http::Options options) {
    http::Request request;
    request.method = call.method;
    request.url = url_of(access, call);
    request.api_key = std::move(access.api_key);
    request.json_body = std::move(call.json_body);
    request.read_body_on_success = call.answer == Answer::Body;
    request.read_body_on_failure = call.answer == Answer::StatusOnly;

    log::get(log::kGuiTarget)->info("{}{}", call.log_prefix, log::url_for_log(request.url));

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
