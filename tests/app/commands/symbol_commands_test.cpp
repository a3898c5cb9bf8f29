// The symbol dossier and pattern watchlist commands through the program's
// dispatcher against our loopback REST server: the request each call sends
// (upper-cased symbol as one path segment, page numbers, watchlist body), the
// server's value passed on unchanged, the confirmation texts, the log lines,
// and every error text. Also the upper-casing itself.
#include <gtest/gtest.h>

#include <future>

#include <unicode/uloc.h>

#include "app/settings/server_addresses.hpp"
#include "app/commands/unicode_case.hpp"
#include "core/log.hpp"
#include "tests/support/server_commands.hpp"

namespace tallyvane {
namespace {

using test::CommandOutcome;
using test::HttpReply;
using Strings = std::vector<std::string>;

// ICU's default locale is process-wide, so the test saves it first and restores it after the
// cases. Each case then shows that to_upper_full ignores that default.
TEST(ToUpperFull, FullMappingByTheRootLocale) {
    // ICU's default locale set to Turkish: a mapping that used it would give
    // a dotted capital I for "i".
    UErrorCode status = U_ZERO_ERROR;
    // The default is copied into a std::string, so the restore at the end does not depend on the
    // buffer ICU handed back before the default changed.
    const std::string before = uloc_getDefault();
    uloc_setDefault("tr_TR", &status);
    // If ICU rejected the locale, none of the cases below would say anything about locale
    // independence, so the test stops here.
    ASSERT_TRUE(U_SUCCESS(status));
    // Full mapping can turn one character into several, so lengths change. Bytes that are not
    // well-formed UTF-8 pass through as they are. The adjacent literals split after a hex escape
    // so that a following e or b is not read as another hex digit of that escape.
    const std::pair<const char*, const char*> cases[] = {
        {"aapl", "AAPL"},
        {"brk.b", "BRK.B"},
        {"stra\xC3\x9F"
         "e",
         "STRASSE"},                                 // ß -> SS
        {"\xEF\xAC\x81x", "FIX"},                    // the ligature ﬁ -> FI
        {"\xC5\x89", "\xCA\xBCN"},                   // ŉ -> ʼN
        {"\xE1\xBE\xB3", "\xCE\x91\xCE\x99"},        // ᾳ -> ΑΙ
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // été -> ÉTÉ
        {"i", "I"},
        {"  x-1_~ ", "  X-1_~ "},  // nothing trimmed
        {"", ""},
        {"\xE6\xBC\xA2\xF0\x9F\x93\x88", "\xE6\xBC\xA2\xF0\x9F\x93\x88"},  // no case: unchanged
        {"a\xFF"
         "b\xC3",
         "A\xFF"
         "B\xC3"},  // ill-formed bytes kept
    };
    // Streaming the input names the failing case in the report.
    for (const auto& [in, out] : cases) EXPECT_EQ(to_upper_full(in), out) << in;
    uloc_setDefault(before.c_str(), &status);
}

// Slash, question mark, hash and space would end or split a path segment, so path_segment
// percent-encodes them. A segment of only one or two dots becomes %2E or %2E%2E, so a URL parser
// cannot treat it as a relative step. Three dots are an ordinary name. A literal percent sign is
// encoded too, so "%2E" becomes "%252E" and can never decode back to a dot. Empty input stays
// empty.
TEST(PathSegment, OneSegmentAndNeverADotSegment) {
    const std::pair<const char*, const char*> cases[] = {
        {"AAPL", "AAPL"}, {"BRK.B", "BRK.B"}, {"a/b?c#d e", "a%2Fb%3Fc%23d%20e"},
        {".", "%2E"},     {"..", "%2E%2E"},   {"...", "..."},
        {"./", ".%2F"},   {"%2E", "%252E"},   {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(path_segment(in), out) << in;
}

// Adds nothing to the shared fixture and only groups the dossier cases.
class DossierCommands : public test::ServerCommandFixture {};

// Each case pins the exact target. Profile ignores page arguments, so the page 7 case still has no
// query. Alerts and news default to page 1 and per_page 50 when a key is absent or null. Zero,
// negatives and the i64 minimum pass through unchanged, and unknown keys such as other are
// ignored.
TEST_F(DossierCommands, UrlOfEachCallAndItsLogLine) {
    struct Case {
        const char* command;
        std::string args;
        std::string target;
    };
    const Case cases[] = {
        {"fetch_symbol_profile", R"({"symbol":"aapl"})", "/api/symbols/AAPL/profile"},
        {"fetch_symbol_profile", R"({"symbol":"stra\u00dfe","page":7})", "/api/symbols/STRASSE/profile"},
        {"fetch_symbol_alerts", R"({"symbol":"TSLA"})", "/api/symbols/TSLA/alerts?page=1&per_page=50"},
        {"fetch_symbol_alerts", R"({"symbol":"TSLA","page":3,"perPage":null})",
         "/api/symbols/TSLA/alerts?page=3&per_page=50"},
        {"fetch_symbol_alerts", R"({"symbol":"x","page":0,"perPage":100000,"other":[1]})",
         "/api/symbols/X/alerts?page=0&per_page=100000"},
        {"fetch_symbol_news", R"({"symbol":"brk.b","page":-2,"perPage":-9223372036854775808})",
         "/api/symbols/BRK.B/news?page=-2&per_page=-9223372036854775808"},
        {"fetch_symbol_news", R"({"symbol":"\u00e9","page":null,"perPage":10})",
         "/api/symbols/%C3%89/news?page=1&per_page=10"},
        // One path segment, whatever the symbol holds.
        {"fetch_symbol_profile", R"({"symbol":"  a/b?c#d&e"})", "/api/symbols/%20%20A%2FB%3FC%23D%26E/profile"},
        {"fetch_symbol_profile", R"({"symbol":"a\nb"})", "/api/symbols/A%0AB/profile"},
        {"fetch_symbol_profile", R"({"symbol":""})", "/api/symbols//profile"},
        // Dot segments would be resolved to /api/symbols/profile and /api/profile.
        {"fetch_symbol_profile", R"({"symbol":"."})", "/api/symbols/%2E/profile"},
        {"fetch_symbol_alerts", R"({"symbol":".."})", "/api/symbols/%2E%2E/alerts?page=1&per_page=50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The route is registered on the path alone, so the server answers whatever the query
        // holds, and last_target is what checks the query.
        server_.on(c.target.substr(0, c.target.find('?')), HttpReply::json(R"({"ok":true})"));
        // A fresh capture per case means messages holds only this call's lines.
        test::LogCapture log;
        EXPECT_EQ(call(c.command, c.args), (CommandOutcome{true, R"({"ok":true})"}));
        EXPECT_EQ(last_target(), c.target);
        EXPECT_EQ(last_request().method, "GET");
        EXPECT_EQ(last_request().header("X-API-Key"), kKey);
        // Picks the word the log line uses. For example, fetch_symbol_alerts logs "Fetching symbol
        // alerts from: " followed by the full URL, query included.
        const char* what = std::string_view(c.command) == "fetch_symbol_profile"  ? "profile"
                           : std::string_view(c.command) == "fetch_symbol_alerts" ? "alerts"
                                                                                  : "news";
        // There is exactly one line per call, and it carries the target as sent, after
        // upper-casing and encoding.
        EXPECT_EQ(messages(log), Strings{std::string("Fetching symbol ") + what + " from: " + url(c.target)});
    }
}

// A page that opens several dossiers within a second (three calls each, all
// at once) logs every call's line; the log's limit holds back only a flood
// of one call, and its count names that call.
TEST_F(DossierCommands, SeveralDossiersAtOnceLogEveryCallAndAFloodOfOneCallIsCountedByName) {
    // Five symbols times three commands gives the fifteen concurrent calls counted below.
    const std::vector<std::string> symbols = {"AAPL", "TSLA", "MSFT", "NVDA", "AMD"};
    for (const auto& symbol : symbols)
        for (const char* tail : {"/profile", "/alerts", "/news"})
            server_.on("/api/symbols/" + symbol + tail, HttpReply::json(R"({"ok":true})"));
    test::LogCapture log;
    // The limiter's time moves only when advance is called, so "within a second" holds exactly.
    log::ManualLogClock clock;
    std::vector<std::future<CommandOutcome>> pending;
    for (const auto& symbol : symbols)
        for (const char* command : {"fetch_symbol_profile", "fetch_symbol_alerts", "fetch_symbol_news"})
            pending.push_back(std::async(std::launch::async, [this, command, symbol] {
                return call(command, R"({"symbol":")" + symbol + R"("})");
            }));
    // get waits for every call, so all lines are written before the clock moves.
    for (auto& p : pending) EXPECT_TRUE(p.get().ok);
    // Moving the clock by the quiet period lets the limiter report anything it held back. With
    // nothing suppressed, no Suppressed line may appear.
    clock.advance(log::kQuietAfter);
    EXPECT_EQ(log.matching("Fetching symbol ").size(), 15u) << log.joined();
    for (const auto& symbol : symbols)
        EXPECT_EQ(log.matching("Fetching symbol news from: " + url("/api/symbols/" + symbol + "/news")).size(), 1u);
    EXPECT_TRUE(log.matching("Suppressed").empty()) << log.joined();

    // The same dossier asked for over and over in no time: a burst of its
    // lines, then a count that names the call.
    clock.advance(std::chrono::minutes(1));
    // Marks where this phase's lines begin, so flood_tally looks only at lines written from here
    // on.
    const std::size_t from = log.lines().size();
    // Three calls past the burst allowance should give kBurst written lines and one count of 3.
    constexpr int kCalls = log::kBurst + 3;
    for (int i = 0; i < kCalls; ++i) EXPECT_TRUE(call("fetch_symbol_profile", R"({"symbol":"AAPL"})").ok);
    // A different call in the middle of the flood is still logged. Six news lines means five from
    // the concurrent phase plus this one.
    EXPECT_TRUE(call("fetch_symbol_news", R"({"symbol":"AAPL"})").ok);
    clock.advance(log::kQuietAfter);
    // The tally is taken for the profile format string, so the single count of 3 must name that
    // call.
    const test::FloodTally profile = test::flood_tally(
        log.lines(), " INFO tallyvane_gui: ", "Fetching symbol profile from: ", "Fetching symbol profile from: {}",
        from);
    EXPECT_EQ(profile.written, static_cast<std::size_t>(log::kBurst)) << log.joined();
    EXPECT_EQ(profile.counts, std::vector<std::uint64_t>{3}) << log.joined();
    EXPECT_EQ(log.matching("Fetching symbol news from: ").size(), 6u) << log.joined();
}

// Any well-formed JSON document comes back re-serialized compactly, as the array case shows, and
// that includes bare strings, numbers and null. An empty body, a 204, trailing text, truncated
// JSON and HTML all give the one decode text. A non-2xx status fails with its code and reason
// phrase, and the body is not returned even when it is valid JSON, as in the 404 case. Status 599
// has no reason phrase.
TEST_F(DossierCommands, AnyJsonValueIsPassedOnAndEverythingElseFails) {
    struct Case {
        HttpReply reply;
        CommandOutcome out;
    };
    // The decode failure text does not say how the body was wrong.
    const std::string decode = "Failed to parse response: error decoding response body";
    const Case cases[] = {
        {HttpReply::json(R"({"symbol":"AAPL","company_name":"Apple","float":null,"tags":["a"]})"),
         {true, R"({"symbol":"AAPL","company_name":"Apple","float":null,"tags":["a"]})"}},
        {HttpReply::json(" \n[1, \"two\", {\"page\": 1}]\t"), {true, R"([1,"two",{"page":1}])"}},
        {HttpReply::json(R"("just text")"), {true, R"("just text")"}},
        {HttpReply::json("42"), {true, "42"}},
        {HttpReply::json("null"), {true, "null"}},
        {HttpReply::json(""), {false, decode}},
        {HttpReply::status_only(204), {false, decode}},
        {HttpReply::json("{\"a\":1} x"), {false, decode}},
        {HttpReply::json("{\"a\":"), {false, decode}},
        {HttpReply::json("<html>oops</html>"), {false, decode}},
        {HttpReply::json(R"({"error":"unknown symbol"})", 404), {false, "API returned status 404 Not Found"}},
        {HttpReply::json("{}", 599), {false, "API returned status 599 <unknown status code>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        // Each case registers its own reply on the same path before the call.
        server_.on("/api/symbols/AAPL/news", c.reply);
        test::LogCapture log;
        EXPECT_EQ(call("fetch_symbol_news", R"({"symbol":"AAPL"})"), c.out);
        // Only the line before the request, success or not.
        EXPECT_EQ(messages(log).size(), 1u) << log.joined();
    }
}

// Arguments are checked before anything is logged or sent. The text names the key and the command,
// then the JSON type found and the type expected. A number one past the i64 maximum fails as an
// invalid value, not as a wrong type.
TEST_F(DossierCommands, WrongArgumentsSendNothing) {
    const std::pair<const char*, std::string> cases[] = {
        {"fetch_symbol_profile", "{}"},
        {"fetch_symbol_profile", R"({"symbol":null})"},
        {"fetch_symbol_alerts", R"({"symbol":["AAPL"]})"},
        {"fetch_symbol_alerts", R"({"symbol":"AAPL","page":"2"})"},
        {"fetch_symbol_news", R"({"symbol":"AAPL","page":2.5})"},
        {"fetch_symbol_news", R"({"symbol":"AAPL","perPage":9223372036854775808})"},
        {"fetch_symbol_alerts", R"({"symbol":"AAPL","perPage":true})"},
    };
    const std::string reasons[] = {
        "invalid args `symbol` for command `fetch_symbol_profile`: command fetch_symbol_profile missing required key "
        "symbol",
        "invalid args `symbol` for command `fetch_symbol_profile`: invalid type: null, expected a string",
        "invalid args `symbol` for command `fetch_symbol_alerts`: invalid type: sequence, expected a string",
        "invalid args `page` for command `fetch_symbol_alerts`: invalid type: string \"2\", expected i64",
        "invalid args `page` for command `fetch_symbol_news`: invalid type: floating point `2.5`, expected i64",
        "invalid args `perPage` for command `fetch_symbol_news`: invalid value: integer `9223372036854775808`, "
        "expected i64",
        "invalid args `perPage` for command `fetch_symbol_alerts`: invalid type: boolean `true`, expected i64",
    };
    // The index pairs cases with reasons, so both arrays must stay in the same order.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].second);
        test::LogCapture log;
        EXPECT_EQ(call(cases[i].first, cases[i].second), (CommandOutcome{false, reasons[i]}));
        // Not even the fetching line is written.
        EXPECT_TRUE(log.lines().empty()) << log.joined();
    }
    // Across all seven cases the server saw no request.
    EXPECT_EQ(request_count(), 0u);
}

// Both watchlist commands use this one endpoint; only the method and texts differ.
class WatchlistCommands : public test::ServerCommandFixture {
protected:
    static constexpr const char* kPath = "/api/watchlist/symbols/patterns";
};

// Unlike the dossier path, the body keeps the symbol exactly as given: it is not upper-cased or
// trimmed, only JSON-escaped. The answer is the confirmation text serialized as a JSON string.
TEST_F(WatchlistCommands, BodyHoldsTheSymbolAsGivenAndTheAnswerConfirmsIt) {
    struct Case {
        std::string args;
        std::string body;    // as sent
        std::string symbol;  // as the log and the answer show it
    };
    const Case cases[] = {
        {R"({"symbol":"aapl"})", R"({"symbols":["aapl"]})", "aapl"},
        {R"({"symbol":" Stra\u00dfe "})",
         "{\"symbols\":[\" Stra\xC3\x9F"
         "e \"]}",
         " Stra\xC3\x9F"
         "e "},
        {R"({"symbol":"a\"b\\c"})", R"({"symbols":["a\"b\\c"]})", "a\"b\\c"},
        {R"({"symbol":""})", R"({"symbols":[""]})", ""},
    };
    // Each tuple holds the method, the command, the line logged before the request, the success
    // line and the answer text, each with {} where the symbol goes.
    for (const auto& [method, command, doing, done, answer] :
         {std::tuple{"POST", "add_to_pattern_watchlist", "Adding symbol {} to pattern watchlist via: ",
                     "Successfully added {} to pattern watchlist", "Added {} to pattern watchlist"},
          std::tuple{"DELETE", "remove_from_pattern_watchlist", "Removing symbol {} from pattern watchlist via: ",
                     "Successfully removed {} from pattern watchlist", "Removed {} from pattern watchlist"}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(command) + " " + c.args);
            // The reply body is ignored on success, since the answer is built from the symbol
            // alone.
            server_.on(kPath, HttpReply::status_only(200, "ignored"));
            test::LogCapture log;
            // The format strings arrive at run time from the tuple, so fmt::runtime is needed
            // instead of a compile-time checked format.
            auto with = [&c](const char* text) { return fmt::format(fmt::runtime(text), c.symbol); };
            std::string quoted;
            // Serializes the expected answer. For example, Added aapl to pattern watchlist becomes
            // that text wrapped in JSON quotes, with any quote or backslash in the symbol escaped.
            json::append_quoted(quoted, with(answer));
            EXPECT_EQ(call(command, c.args), (CommandOutcome{true, quoted}));
            const auto sent = last_request();
            EXPECT_EQ(sent.method, method);
            EXPECT_EQ(sent.target, kPath);
            EXPECT_EQ(sent.body, c.body);
            EXPECT_EQ(sent.header("Content-Type"), "application/json");
            EXPECT_EQ(sent.header("X-API-Key"), kKey);
            // Two lines are logged: the doing line ending in the full URL, then the done line.
            EXPECT_EQ(messages(log), (Strings{with(doing) + url(kPath), with(done)}));
        }
    }
}

// Any 2xx succeeds, whether 201 with a body or 204 without one. Any other status fails with code,
// reason phrase, a colon and the body verbatim, even when empty, so the 500 text ends in ": ". The
// KOI8-R body arrives converted to UTF-8 according to the charset its Content-Type names.
TEST_F(WatchlistCommands, StatusDecidesAndAFailureCarriesTheBodyText) {
    struct Case {
        HttpReply reply;
        CommandOutcome out;
    };
    HttpReply koi8 = HttpReply::status_only(409, "\xCF\xDB\xC9\xC2\xCB\xC1");  // "ошибка"
    // The charset is given by hand, so the body must be converted by that header and not read as
    // UTF-8.
    koi8.headers = {{"Content-Type", "text/plain; charset=KOI8-R"}};
    const Case cases[] = {
        {HttpReply::status_only(201, "{\"created\":true}"), {true, "\"Added AAPL to pattern watchlist\""}},
        {HttpReply::status_only(204), {true, "\"Added AAPL to pattern watchlist\""}},
        {HttpReply::json(R"({"detail": "bad symbol"})", 400),
         {false, R"(API returned status 400 Bad Request: {"detail": "bad symbol"})"}},
        {HttpReply::status_only(404, "no such list\n"), {false, "API returned status 404 Not Found: no such list\n"}},
        {HttpReply::status_only(500), {false, "API returned status 500 Internal Server Error: "}},
        {koi8, {false, "API returned status 409 Conflict: \xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.status);
        server_.on(kPath, c.reply);
        test::LogCapture log;
        EXPECT_EQ(call("add_to_pattern_watchlist", R"({"symbol":"AAPL"})"), c.out);
        // The success line only on success.
        EXPECT_EQ(messages(log).size(), c.out.ok ? 2u : 1u) << log.joined();
    }
}

TEST_F(WatchlistCommands, NoKeyMeansNoKeyHeaderButStillTheContentType) {
    {
        // block_on waits for the settings write guard from synchronous test code. The enclosing
        // braces drop the guard before the command runs and reads the settings.
        auto held = rt::block_on(harness_.state->settings->write());
        held->api_key.reset();
    }
    server_.on(kPath, HttpReply::status_only(200));
    EXPECT_TRUE(call("remove_from_pattern_watchlist", R"({"symbol":"X"})").ok);
    EXPECT_EQ(last_request().header("Content-Type"), "application/json");
    // The key header must be absent altogether, not sent empty.
    EXPECT_FALSE(last_request().header("X-API-Key"));
}

// The symbol carries a newline, a fake timestamp and level, and an escape sequence. The answer and
// request body keep them as JSON escapes, while the log escapes them, so one call cannot start a
// line that looks like another entry.
TEST_F(WatchlistCommands, ControlCharactersInTheSymbolCannotForgeLogLines) {
    server_.on(kPath, HttpReply::status_only(200));
    test::LogCapture log;
    const auto out = call("add_to_pattern_watchlist", R"({"symbol":"X\n2099-01-01T00:00:00.000000Z  INFO \u001b[2J"})");
    EXPECT_EQ(out,
              (CommandOutcome{true, R"("Added X\n2099-01-01T00:00:00.000000Z  INFO \u001b[2J to pattern watchlist")"}));
    // The body carries the symbol itself.
    EXPECT_EQ(last_request().body, R"({"symbols":["X\n2099-01-01T00:00:00.000000Z  INFO \u001b[2J"]})");
    EXPECT_TRUE(log.unescaped().empty()) << log.joined();
    EXPECT_EQ(messages(log)[1],
              "Successfully added X\\n2099-01-01T00:00:00.000000Z  INFO \\u{1b}[2J to pattern watchlist");
}

// A symbol that is absent or not a string fails with the same prefix, and nothing is logged or
// sent.
TEST_F(WatchlistCommands, WrongArgumentsSendNothing) {
    for (const char* args : {"{}", R"({"symbol":null})", R"({"symbol":["A"]})", R"({"symbol":1})"}) {
        test::LogCapture log;
        const auto out = call("add_to_pattern_watchlist", args);
        EXPECT_FALSE(out.ok) << args;
        EXPECT_TRUE(out.text.starts_with("invalid args `symbol` for command `add_to_pattern_watchlist`: ")) << out.text;
        EXPECT_TRUE(log.lines().empty()) << args;
    }
    EXPECT_EQ(request_count(), 0u);
}

}  // namespace
}  // namespace tallyvane
