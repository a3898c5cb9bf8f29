// The REST client's texts, without any I/O: the status as the error texts
// show it (app/rest/rest_status.hpp), what a body becomes (app/rest/rest_body.hpp):
// its text by the Content-Type's charset, and its one JSON value, and the
// answer of a call for each outcome of its exchange (app/rest/rest_answer.hpp).
#include <gtest/gtest.h>

#include <string>

#include "app/rest/rest_answer.hpp"
#include "app/rest/rest_body.hpp"
#include "app/rest/rest_status.hpp"

namespace tallyvane {
namespace {

TEST(RestTexts, StatusAndBodyTexts) {
    EXPECT_EQ(rest::status_text(200), "200 OK");
    EXPECT_EQ(rest::status_text(404), "404 Not Found");
    EXPECT_EQ(rest::status_text(418), "418 I'm a teapot");
    EXPECT_EQ(rest::status_text(503), "503 Service Unavailable");
    EXPECT_EQ(rest::status_text(299), "299 <unknown status code>");
    EXPECT_EQ(rest::status_text(599), "599 <unknown status code>");

    struct Case {
        std::string body, content_type, text;
    };
    const Case cases[] = {
        {"plain", "", "plain"},
        {"caf\xC3\xA9", "application/json", "caf\xC3\xA9"},
        {"\xEF\xBB\xBFx", "text/plain; charset=iso-8859-1", "x"},  // the mark decides
        {"caf\xE9", "text/plain;charset=\"latin1\"", "caf\xC3\xA9"},
        {"\x80", "text/plain; charset=windows-1252", "\xE2\x82\xAC"},
        {std::string("\xFF\xFEh\0i\0", 6), "", "hi"},
        {std::string("\0h\0i", 4), "text/plain; charset=UTF-16BE", "hi"},
        {"a\xC3(b", "", "a\xEF\xBF\xBD(b"},
        {"x", "text/plain; charset=koi8-r", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(rest::body_text(c.body, c.content_type), c.text) << c.content_type;

    EXPECT_EQ(rest::json_value_answer(" {\"a\": [1, 2]}\n").value(), R"({"a":[1,2]})");
    for (const char* bad : {"", "{", "[1] [2]", "nul"})
        EXPECT_EQ(rest::json_value_answer(bad).error(), "Failed to parse response: error decoding response body");
}

// The charset label of the Content-Type read as web clients read it, and
// every body decoded whole: what cannot be decoded in the named set becomes
// U+FFFD and the rest of the text follows.
TEST(RestTexts, BodyTextDecodesByTheCharsetLabel) {
    const std::string oshibka = "\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0";  // "ошибка"
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string body, charset, text;
    };
    const Case cases[] = {
        // Sets that came back as replacement characters before.
        {"\xEE\xF8\xE8\xE1\xEA\xE0", "windows-1251", oshibka},
        {"\xEE\xF8\xE8\xE1\xEA\xE0", "cp1251", oshibka},
        {"\xCF\xDB\xC9\xC2\xCB\xC1", "koi8-r", oshibka},
        {"\xCF\xDB\xC9\xC2\xCB\xC1", "koi", oshibka},                                       // a web-only alias
        {"\x83\x47\x83\x89\x81\x5B", "shift_jis", "\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC"},  // "エラー"
        {"\x83\x47\x83\x89\x81\x5B", "sjis", "\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC"},
        {"\xB4\xED\xCE\xF3", "gbk", "\xE9\x94\x99\xE8\xAF\xAF"},  // "错误"
        {"\xB4\xED\xCE\xF3", "gb2312", "\xE9\x94\x99\xE8\xAF\xAF"},
        {"\x81\x30\x81\x30", "gbk", "\xC2\x80"},  // a four-byte gb18030 form
        {"\xA3\xF3"
         "d\xBC",
         "iso-8859-2",
         "\xC5\x81\xC3\xB3"
         "d\xC5\xBA"},                                        // "Łódź"
        {"\xA4\xBD", "iso-8859-15", "\xE2\x82\xAC\xC5\x93"},  // "€œ"
        {"\xA4\xBD", "latin9", "\xE2\x82\xAC\xC5\x93"},
        {"\xFD", "iso-8859-9", "\xC4\xB1"},  // windows-1254 on the web
        // The Latin-1 and ASCII names are windows-1252, its unassigned bytes C1 controls.
        {"\x80", "latin1", "\xE2\x82\xAC"},
        {"\x80", "iso-8859-1", "\xE2\x82\xAC"},
        {"\x80", "us-ascii", "\xE2\x82\xAC"},
        {"\x80", "ascii", "\xE2\x82\xAC"},
        {"\x80\x81\x9F\xE9", "windows-1252", "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC3\xA9"},
        // UTF-16: without an order it is little-endian; a mark decides over the label.
        {std::string("\x3E\x04h\0", 4), "utf-16le", "\xD0\xBEh"},
        {std::string("\x04\x3E\0h", 4), "utf-16be", "\xD0\xBEh"},
        {std::string("\x3E\x04h\0", 4), "utf-16", "\xD0\xBEh"},
        {std::string("\xFE\xFF\x04\x3E", 4), "utf-16", "\xD0\xBE"},
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "utf-16be", "\xF0\x9F\x98\x80"},  // a surrogate pair
        {std::string("h\0i", 3), "utf-16le", "h" + fffd},                              // an odd last byte
        {std::string("\x00\xD8h\0", 4), "utf-16le", fffd + "h"},                       // a lone surrogate
        // UTF-8 with its mark: the mark is not part of the text.
        {"\xEF\xBB\xBF" + oshibka, "utf-8", oshibka},
        {"\xEF\xBB\xBF" + oshibka, "windows-1251", oshibka},
        // An unknown or empty label: UTF-8, as without a charset.
        {oshibka, "x-no-such-charset", oshibka},
        {oshibka, "", oshibka},
        {"", "shift_jis", ""},
        {"\xEF\xBB\xBF", "utf-8", ""},
        {"ab\xFF", "x-no-such-charset", "ab" + fffd},
        // Lying labels: bytes the named set cannot decode become U+FFFD, and
        // the text goes on after them.
        {"\xEE\xF8 ok", "utf-8", fffd + fffd + " ok"},
        {"\x83\x47\xA0\xFD ok", "shift_jis", "\xE3\x82\xA8" + fffd + fffd + " ok"},
        {"ok \x83", "shift_jis", "ok " + fffd},  // cut in a character
        {"\xFF\x30 ok", "gbk", fffd + "0 ok"},
        {"\xFF ok", "iso-8859-8", fffd + " ok"},  // unassigned
    };
    for (const auto& c : cases) {
        const std::string content_type = c.charset.empty() ? "text/plain" : "text/plain; charset=" + c.charset;
        EXPECT_EQ(rest::body_text(c.body, content_type), c.text) << content_type;
    }

    // The label is matched without regard to case, quotes or blanks around it.
    for (const char* content_type : {"text/plain; charset=WINDOWS-1251", "text/plain;charset=\"windows-1251\"",
                                     "text/plain; charset=\" Windows-1251 \"", "text/plain; charset=windows-1251; x=y",
                                     "Text/Plain; CharSet=windows-1251 "})
        EXPECT_EQ(rest::body_text("\xEE\xF8\xE8\xE1\xEA\xE0", content_type), oshibka) << content_type;

    // A long body decodes whole, past any buffer.
    std::string long_body;
    for (int i = 0; i < 20000; ++i) long_body += "\xEE\xF8\xE8\xE1\xEA\xE0";
    const std::string text = rest::body_text(long_body, "text/plain; charset=windows-1251");
    ASSERT_EQ(text.size(), 20000 * oshibka.size());
    EXPECT_EQ(text.substr(text.size() - oshibka.size()), oshibka);
}

// Every class of status, the registered phrases at their edges, and codes
// without one (unassigned, out of range, negative).
TEST(RestTexts, StatusTextTable) {
    struct Case {
        int status;
        const char* text;
    };
    const Case cases[] = {
        {100, "100 Continue"},
        {103, "103 Early Hints"},
        {201, "201 Created"},
        {204, "204 No Content"},
        {226, "226 IM Used"},
        {301, "301 Moved Permanently"},
        {302, "302 Found"},
        {303, "303 See Other"},
        {304, "304 Not Modified"},
        {307, "307 Temporary Redirect"},
        {308, "308 Permanent Redirect"},
        {400, "400 Bad Request"},
        {401, "401 Unauthorized"},
        {429, "429 Too Many Requests"},
        {451, "451 Unavailable For Legal Reasons"},
        {500, "500 Internal Server Error"},
        {511, "511 Network Authentication Required"},
        {306, "306 <unknown status code>"},
        {425, "425 <unknown status code>"},
        {509, "509 <unknown status code>"},
        {0, "0 <unknown status code>"},
        {99, "99 <unknown status code>"},
        {1000, "1000 <unknown status code>"},
        {-1, "-1 <unknown status code>"},
    };
    for (const auto& c : cases) EXPECT_EQ(rest::status_text(c.status), c.text) << c.status;
}

// Every outcome of the exchange, for both ways of reading the answer.
TEST(RestTexts, AnswerOfEachOutcome) {
    using K = http::Failure::Kind;
    using http::Failure;
    using http::Response;
    struct Case {
        const char* what;
        http::Outcome outcome;
        std::string body, status_only;  // "ok:<body>" or "error:<text>"
    };
    const std::string url = "http://127.0.0.1:9/api/x";
    const Case cases[] = {
        {"200 with its body", Response{200, "application/json", "[1]", true}, "ok:[1]", "ok:"},
        {"204 without one", Response{204, "", "", false}, "ok:", "ok:"},
        {"299", Response{299, "", "x", true}, "ok:x", "ok:"},
        {"404, its body unread", Response{404, "", "", false}, "error:API returned status 404 Not Found",
         "error:API returned status 404 Not Found: "},
        {"400 with a body", Response{400, "text/plain", "bad symbol", true},
         "error:API returned status 400 Bad Request", "error:API returned status 400 Bad Request: bad symbol"},
        {"a body in its charset", Response{500, "text/plain; charset=latin1", "caf\xE9", true},
         "error:API returned status 500 Internal Server Error",
         "error:API returned status 500 Internal Server Error: caf\xC3\xA9"},
        {"a redirect that stood", Response{302, "", "", false}, "error:API returned status 302 Found",
         "error:API returned status 302 Found: "},
        {"an interim status as final", Response{199, "", "", false},
         "error:API returned status 199 <unknown status code>",
         "error:API returned status 199 <unknown status code>: "},
        {"no client", Failure{K::Client, ""}, "error:builder error", "error:builder error"},
        {"unreadable URL", Failure{K::Builder, ""}, "error:HTTP request failed: builder error",
         "error:HTTP request failed: builder error"},
        {"refused scheme", Failure{K::Builder, "ftp://h/x"},
         "error:HTTP request failed: builder error for url (ftp://h/x)",
         "error:HTTP request failed: builder error for url (ftp://h/x)"},
        {"not sent", Failure{K::Send, url}, "error:HTTP request failed: error sending request for url (" + url + ")",
         "error:HTTP request failed: error sending request for url (" + url + ")"},
        {"redirect", Failure{K::Redirect, url},
         "error:HTTP request failed: error following redirect for url (" + url + ")",
         "error:HTTP request failed: error following redirect for url (" + url + ")"},
        {"body", Failure{K::Body, ""}, "error:Failed to parse response: request or response body error",
         "error:Failed to parse response: request or response body error"},
    };
    auto text = [](const Result<std::string>& r) { return r ? "ok:" + *r : "error:" + r.error(); };
    for (const auto& c : cases) {
        EXPECT_EQ(text(rest::answer_of(c.outcome, rest::Answer::Body)), c.body) << c.what;
        EXPECT_EQ(text(rest::answer_of(c.outcome, rest::Answer::StatusOnly)), c.status_only) << c.what;
    }
}

}  // namespace
}  // namespace tallyvane
