// The recent alert history: the server timestamp forms, the conversion of a
// server row into an alert row with every fallback, and fetch_recent_alerts
// through the program's dispatcher against our loopback server.
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>

#include "app/rest/recent_alerts.hpp"
#include "tests/support/command_runner.hpp"
#include "tests/support/servers/http_test_server.hpp"
#include "tests/support/test_env.hpp"
#include "types/json.hpp"

namespace tallyvane {
namespace {

using test::HttpReply;

// read_server_timestamp takes RFC 3339 with T or a space in either case, and an offset of Z or
// ±hh:mm up to 23:59; the offset may also use a Unicode minus. The fraction may run up to nine
// digits, with any more cut off, and a leap second is accepted. The server's own space-separated
// form with no offset is read as UTC, and in that form the fraction must be absent or exactly six
// digits. Any other text is refused, including stray blanks, invalid dates or times, and one-digit
// fields.
TEST(ServerTimestamp, TheTwoFormsAndNothingElse) {
    struct Case {
        const char* text;
        const char* utc;  // the instant in UTC, or nullptr: not read
        // The offset as written, in seconds; it is 0 for Z and for the form without an offset.
        int32_t offset = 0;
    };
    // An offset of +23:59 is 86340 seconds, so midnight on 29 February is 00:01 on the 28th in
    // UTC. Likewise 14:30 at -05:30 is 20:00 UTC.
    const Case cases[] = {
        {"2024-01-15T14:30:00+02:00", "2024-01-15T12:30:00Z", 7200},
        {"2024-01-15T14:30:00Z", "2024-01-15T14:30:00Z"},
        {"2024-01-15t14:30:00z", "2024-01-15T14:30:00Z"},
        {"2024-01-15 14:30:00-05:30", "2024-01-15T20:00:00Z", -19800},
        {"2024-01-15T14:30:00\u221201:00", "2024-01-15T15:30:00Z", -3600},
        {"2024-01-15T14:30:00.5Z", "2024-01-15T14:30:00.500Z"},
        {"2024-01-15T14:30:00.123456789999Z", "2024-01-15T14:30:00.123456789Z"},
        {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
        {"2024-02-29T00:00:00+23:59", "2024-02-28T00:01:00Z", 86340},
        // The server's own form without an offset, read as UTC.
        {"2024-01-15 14:30:00", "2024-01-15T14:30:00Z"},
        {"2024-01-15 14:30:00.123456", "2024-01-15T14:30:00.123456Z"},
        // Neither form.
        {"", nullptr},
        {"2024-01-15T14:30:00", nullptr},
        {"2024-01-15 14:30:00.123", nullptr},
        {"2024-01-15 14:30:00.1234567", nullptr},
        {"2024-01-15T14:30:00UTC", nullptr},
        {"2024-01-15T14:30:00+0200", nullptr},
        {"2024-01-15T14:30:00+24:00", nullptr},
        {"2024-01-15T14:30:00 Z", nullptr},
        {"2024-01-15T14:30:00Z ", nullptr},
        {"2024-01-15T14:30:00.Z", nullptr},
        {"2024-01-15  14:30:00Z", nullptr},
        {"2024-1-15T14:30:00Z", nullptr},
        {"2023-02-29T00:00:00Z", nullptr},
        {"2024-01-15T24:00:00Z", nullptr},
        {"2024-01-15T14:60:00Z", nullptr},
        {"2024-01-15T14:30:61Z", nullptr},
        {"yesterday", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = read_server_timestamp(c.text);
        // A wrong parse result ends the whole test here, because ASSERT returns from the test body
        // rather than skipping one case.
        ASSERT_EQ(t.has_value(), c.utc != nullptr);
        if (!t) continue;
        // The instant is compared in UTC, while the offset as written is checked on its own
        // through offset_seconds.
        EXPECT_EQ(format_rfc3339(to_utc(*t)), c.utc);
        EXPECT_EQ(t->offset_seconds, c.offset);
    }
}

// A server row with every field set; the tests below each change one field of it.
RecentAlertApiResponse full_row() {
    RecentAlertApiResponse r;
    r.alert_id = "a-1";
    r.symbol = "abcd";
    r.alert_type = "squeeze";
    r.timestamp = "2024-01-15T14:30:00+02:00";
    r.price = 4.25;
    r.volume = 999999;
    r.volume_ratio = 3.5;
    r.percent_move = 12.75;
    r.float_shares = 1250000;
    r.market_cap = 2.5e9;
    r.sector = "Technology";
    r.industry = "Software";
    r.country = "US";
    r.quality_tier = "a";
    r.recommendation = "TAKE";
    r.confidence = 0.8;
    r.company_name = "ABCD Inc";
    r.data_source = "";
    return r;
}

TEST(RecentAlertToRow, EveryFieldIsSet) {
    // This POSIX zone is one hour ahead of UTC, with summer time from the last Sunday of March to
    // the last Sunday of October, so January is at +01:00. tzset makes the C library read the
    // changed TZ.
    test::ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    // The text 14:30 at +02:00 is 12:30 UTC, so in this zone the row must read 13:30 at +01:00.
    AlertRow row = recent_alert_to_row(full_row());
    // The instant of the text, in the local zone.
    EXPECT_EQ(format_rfc3339(row.timestamp), "2024-01-15T13:30:00+01:00");
    EXPECT_FALSE(row.bar_timestamp);
    EXPECT_EQ(row.symbol, "abcd");  // case kept
    EXPECT_EQ(row.alert_type, AlertType::Squeeze);
    EXPECT_EQ(row.alert_type_code, U'S');
    EXPECT_EQ(row.alert_type_display, "Squeeze");
    EXPECT_EQ(row.price, 4.25);
    // No server field feeds move_amount, so it stays zero, while percent_move fills move_percent.
    EXPECT_EQ(row.move_amount, 0.0);
    EXPECT_EQ(row.move_percent, 12.75);
    EXPECT_EQ(row.volume, 999999);
    // 999999 is below a million, so it stays in thousands: 999.999 thousand rounds to 1000K rather
    // than becoming 1.0M.
    EXPECT_EQ(row.volume_display, "1000K");
    EXPECT_EQ(row.volume_ratio, 3.5);
    EXPECT_EQ(row.tier, QualityTier::A);
    EXPECT_EQ(row.tier_display, "A");
    EXPECT_EQ(row.details, "");
    EXPECT_EQ(row.country, "US");
    // 1250000 is 1.25 million, which is shown with one decimal as 1.2M.
    EXPECT_EQ(row.float_display, "1.2M");
    EXPECT_EQ(row.float_shares, 1250000);
    EXPECT_FALSE(row.short_percent);
    EXPECT_FALSE(row.reverse_split_date);
    // The market cap carries a dollar sign, unlike the float display, so 2.5e9 gives $2.5B.
    EXPECT_EQ(row.market_cap_display, "$2.5B");
    EXPECT_EQ(row.company_name, "ABCD Inc");
    EXPECT_EQ(row.sector, "Technology");
    EXPECT_EQ(row.industry, "Software");
    EXPECT_EQ(row.data_source, "");  // an empty source stays empty
    EXPECT_EQ(row.recommendation, TradeRecommendation::Take);
    EXPECT_EQ(row.confidence_score, 0.8);
    EXPECT_FALSE(row.historical_win_rate);
    EXPECT_FALSE(row.sample_size);
    // Fields the server row does not carry come out empty or absent.
    EXPECT_TRUE(row.reasoning.empty());
    EXPECT_TRUE(row.reversal_signals.empty());
    EXPECT_TRUE(row.breaking_news_keywords.empty());
    EXPECT_FALSE(row.has_breaking_news);
    EXPECT_FALSE(row.news_sentiment || row.latest_news_ts || row.news_headline || row.subscription_type ||
                 row.break_count || row.acceleration_ratio || row.break_velocity || row.move_from_close);

    // Absent options.
    RecentAlertApiResponse bare = full_row();
    // With these fields dropped, the float and market-cap displays are absent, confidence scores
    // 0, the source becomes "historical", and the recommendation is Caution.
    bare.float_shares.reset();
    bare.market_cap.reset();
    bare.confidence.reset();
    bare.data_source.reset();
    bare.recommendation.reset();
    row = recent_alert_to_row(bare);
    EXPECT_FALSE(row.float_shares);
    EXPECT_FALSE(row.float_display);
    EXPECT_FALSE(row.market_cap_display);
    EXPECT_EQ(row.confidence_score, 0.0);
    EXPECT_EQ(row.data_source, "historical");
    EXPECT_EQ(row.recommendation, TradeRecommendation::Caution);
    tzset();
}

// A known kind text gives its type, its one-letter code and its caption. A trailing blank, an
// empty text or an unknown word falls back to HodBreak with its code and caption.
TEST(RecentAlertToRow, KindTierAndRecommendationFallBack) {
    struct Kind {
        const char* text;
        AlertType type;
        char32_t code;
        const char* caption;
    };
    const Kind kinds[] = {
        {"hod_break", AlertType::HodBreak, U'H', "HOD Break"},
        {"lod_break", AlertType::LodBreak, U'L', "LOD Break"},
        {"volume_acceleration", AlertType::VolumeAcceleration, U'V', "Volume Accel"},
        {"top_reversal", AlertType::TopReversal, U'T', "Top Reversal"},
        {"bottom_reversal", AlertType::BottomReversal, U'B', "Bottom Reversal"},
        {"squeeze", AlertType::Squeeze, U'S', "Squeeze"},
        {"micro_squeeze", AlertType::MicroSqueeze, U'M', "Micro Squeeze"},
        {"open_momentum", AlertType::OpenMomentum, U'O', "Open Momentum"},
        {"HOD_BREAK", AlertType::HodBreak, U'H', "HOD Break"},
        {"squeeze ", AlertType::HodBreak, U'H', "HOD Break"},
        {"", AlertType::HodBreak, U'H', "HOD Break"},
        {"breakout", AlertType::HodBreak, U'H', "HOD Break"},
    };
    for (const auto& k : kinds) {
        auto r = full_row();
        r.alert_type = k.text;
        const AlertRow row = recent_alert_to_row(r);
        EXPECT_EQ(row.alert_type, k.type) << k.text;
        EXPECT_EQ(row.alert_type_code, k.code) << k.text;
        EXPECT_EQ(row.alert_type_display, k.caption) << k.text;
    }
    // The tier is a single letter A, B or C in either case. Anything else falls back to C,
    // including a leading blank, a second letter, and the two non-ASCII bytes.
    const std::pair<const char*, const char*> tiers[] = {{"A", "A"},  {"a", "A"},       {"B", "B"}, {"b", "B"},
                                                         {"C", "C"},  {"c", "C"},       {"", "C"},  {"AB", "C"},
                                                         {" A", "C"}, {"\xC3\xA0", "C"}};
    for (const auto& [text, letter] : tiers) {
        auto r = full_row();
        r.quality_tier = text;
        const AlertRow row = recent_alert_to_row(r);
        EXPECT_EQ(wire_name(row.tier), letter) << text;
        EXPECT_EQ(row.tier_display, letter) << text;
    }
    // Recommendations match only the exact upper-case words; lower case, other words and an absent
    // value all give Caution.
    const std::pair<std::optional<std::string>, TradeRecommendation> recs[] = {
        {"TAKE", TradeRecommendation::Take},       {"PASS", TradeRecommendation::Pass},
        {"CAUTION", TradeRecommendation::Caution}, {"take", TradeRecommendation::Caution},
        {"HOLD", TradeRecommendation::Caution},    {std::nullopt, TradeRecommendation::Caution},
    };
    for (const auto& [text, rec] : recs) {
        auto r = full_row();
        r.recommendation = text;
        EXPECT_EQ(recent_alert_to_row(r).recommendation, rec) << text.value_or("<none>");
    }
}

// An unreadable timestamp becomes the current instant at the local zone's offset; EST5 is five
// hours behind UTC, which is -18000 seconds.
TEST(RecentAlertToRow, UnreadableTimestampIsNowInTheLocalZone) {
    test::ScopedEnv zone("TZ", "EST5");
    tzset();
    for (const char* text : {"", "2024-01-15T14:30:00", "soon"}) {
        auto r = full_row();
        r.timestamp = text;
        // to_time_t drops the sub-second part, so the row's seconds must fall between these two
        // whole-second readings, both ends included.
        const auto before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        const AlertRow row = recent_alert_to_row(r);
        const auto after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        EXPECT_GE(row.timestamp.unix_seconds, before) << text;
        EXPECT_LE(row.timestamp.unix_seconds, after) << text;
        EXPECT_EQ(row.timestamp.offset_seconds, -5 * 3600) << text;
    }
    tzset();
}

// fetch_recent_alerts on a registered state whose api_url is our server.
class FetchRecentAlerts : public ::testing::Test {
protected:
    // Members are built in declaration order, so the proxy variables, the folder and the server
    // all exist before the harness is built from the server's base and the folder's cache path.
    FetchRecentAlerts() : harness_(settings(server_.base()), dir_.path() / "alert_cache.json") {}
    static RuntimeSettings settings(const std::string& base) {
        RuntimeSettings s;
        s.api_url = base;
        s.api_key = "key-1";
        // 77 is the limit sent when the command's arguments give none.
        s.startup_alerts_limit = 77;
        return s;
    }
    // Only the requests this server saw on the recent-alerts path.
    std::vector<test::HttpRequestRecord> requests() const { return server_.requests("/api/alerts/recent"); }

    test::NoProxyEnv no_proxy_;
    test::TempDir dir_;
    test::HttpTestServer server_;
    test::StateHarness harness_;
};

// An object row with float_shares set to null, an unknown field with nested values, and no market
// cap, industry, country, recommendation, confidence, company or source; the row must still parse.
constexpr const char* kObjectRow =
    R"({"alert_id":"1","symbol":"AAA","alert_type":"hod_break","timestamp":"2024-01-15T14:30:00Z","price":2.5,)"
    R"("volume":1500000,"volume_ratio":4.0,"percent_move":10.0,"float_shares":null,"quality_tier":"B",)"
    R"("extra":{"nested":[1,{"x":null}]},"sector":"Tech"})";
// The array form: eighteen values by position, in the order the fields are set in full_row, with
// null for sector and industry and a timestamp in the server's form without an offset.
constexpr const char* kArrayRow =
    R"(["2","BBB","lod_break","2024-01-15 15:00:00",3,20,1.5,-2.5,5000000000,1e9,null,null,"CA","A","PASS",0.5,)"
    R"("B Corp","scanner"])";

TEST_F(FetchRecentAlerts, AsksForTheLimitAndAnswersTheConvertedRowsInOrder) {
    server_.on("/api/alerts/recent", HttpReply::json(std::string("[") + kObjectRow + "," + kArrayRow + "]"));
    test::LogCapture log;
    auto out = harness_.call("fetch_recent_alerts");
    ASSERT_TRUE(out.ok) << out.text;
    auto rows = json::from_text<std::vector<AlertRow>>(out.text);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    const AlertRow& a = (*rows)[0];
    EXPECT_EQ(a.symbol, "AAA");
    EXPECT_EQ(a.tier_display, "B");
    // 1500000 is shown as 1.5M.
    EXPECT_EQ(a.volume_display, "1.5M");
    EXPECT_FALSE(a.float_display);
    // An absent source becomes "historical".
    EXPECT_EQ(a.data_source, "historical");
    EXPECT_EQ(format_rfc3339(a.timestamp), "2024-01-15T14:30:00Z");  // TZ=UTC in the tests
    const AlertRow& b = (*rows)[1];
    EXPECT_EQ(b.symbol, "BBB");
    EXPECT_EQ(b.alert_type_code, U'L');
    // A float of 5000000000 keeps its one decimal as 5.0B, and a 1e9 market cap gives $1.0B.
    EXPECT_EQ(b.float_display, "5.0B");
    EXPECT_EQ(b.market_cap_display, "$1.0B");
    EXPECT_EQ(b.country, "CA");
    EXPECT_EQ(b.recommendation, TradeRecommendation::Pass);
    EXPECT_EQ(b.data_source, "scanner");
    EXPECT_EQ(b.move_percent, -2.5);
    // The answer is the rows' own JSON form.
    EXPECT_EQ(out.text, json::to_text(*rows));

    ASSERT_EQ(requests().size(), 1u);
    // No arguments were given, so the limit comes from the settings and the key from api_key.
    EXPECT_EQ(requests()[0].target, "/api/alerts/recent?limit=77");
    EXPECT_EQ(requests()[0].header("X-API-Key"), "key-1");
    const std::string url = server_.base() + "/api/alerts/recent?limit=77";
    // The log line names the full URL, query included.
    EXPECT_EQ(log.matching("Fetching recent alerts from: " + url).size(), 1u) << log.joined();
    EXPECT_EQ(log.matching("Fetched 2 recent alerts").size(), 1u);
}

// An absent or null limit uses the setting; any integer, zero and negative included, is sent
// unchanged, and unknown arguments are ignored. A string or a fractional number is refused with
// the argument error, before any request and without a log line.
TEST_F(FetchRecentAlerts, LimitIsSentAsGivenOrRejectedBeforeAnyRequest) {
    server_.on("/api/alerts/recent", HttpReply::json("[]"));
    struct Case {
        const char* args;
        const char* query;  // nullptr: the argument error below
        const char* error = "";
    };
    const Case cases[] = {
        {"{}", "limit=77"},
        {R"({"limit":null})", "limit=77"},
        {R"({"limit":0})", "limit=0"},
        {R"({"limit":-5})", "limit=-5"},
        {R"({"limit":1000,"other":"x"})", "limit=1000"},
        {R"({"limit":"5"})", nullptr,
         "invalid args `limit` for command `fetch_recent_alerts`: invalid type: string \"5\", expected i64"},
        {R"({"limit":2.5})", nullptr,
         "invalid args `limit` for command `fetch_recent_alerts`: invalid type: floating point `2.5`, expected i64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        test::LogCapture log;
        // Counting before each case lets each check see only the request that this case made.
        const std::size_t before = requests().size();
        auto out = harness_.call("fetch_recent_alerts", c.args);
        if (c.query) {
            EXPECT_EQ(out, (test::CommandOutcome{true, "[]"}));
            ASSERT_EQ(requests().size(), before + 1);
            EXPECT_EQ(requests().back().target, std::string("/api/alerts/recent?") + c.query);
            EXPECT_EQ(log.matching("Fetched 0 recent alerts").size(), 1u);
        } else {
            EXPECT_EQ(out, (test::CommandOutcome{false, c.error}));
            EXPECT_EQ(requests().size(), before);
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        }
    }
}

// with puts the good array row first and the object row, with one change, second, so each failure
// shows that a single bad row spoils the whole list. Each from text must occur in kObjectRow,
// because find would give npos and replace would then throw.
TEST_F(FetchRecentAlerts, OneBadRowFailsTheWholeAnswer) {
    const std::string row = kObjectRow;
    auto with = [&row](const std::string& from, const std::string& to) {
        std::string r = row;
        r.replace(r.find(from), from.size(), to);
        return "[" + std::string(kArrayRow) + "," + r + "]";
    };
    // The bodies fail for a missing tier, a null price, a repeated key (even one with the same
    // value), an integer written with a fraction, a number given for a text, an array row that is
    // too short or too long, trailing text, a row not inside a list, a trailing comma, and an
    // empty body. The "t" timestamps alone would not fail, since an unreadable time becomes the
    // current one.
    const std::string bodies[] = {
        with(R"(,"quality_tier":"B")", ""),
        with(R"("price":2.5)", R"("price":null)"),
        with(R"("sector":"Tech")", R"("sector":"Tech","sector":"Bio")"),
        with(R"("float_shares":null)", R"("float_shares":null,"float_shares":null)"),
        with(R"("volume":1500000)", R"("volume":1500000.0)"),
        with(R"("symbol":"AAA")", R"("symbol":7)"),
        R"(["2","BBB","lod_break","t",3,20,1.5,-2.5])",
        R"([["2","BBB","lod_break","t",3,20,1.5,-2.5,null,null,null,null,null,"A",null,null,null,null,1]])",
        "[" + row + "] x",
        row,
        "[" + row + ",]",
        "",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        server_.on("/api/alerts/recent", HttpReply::json(body));
        test::LogCapture log;
        EXPECT_EQ(harness_.call("fetch_recent_alerts"),
                  (test::CommandOutcome{false, "Failed to parse response: error decoding response body"}));
        EXPECT_TRUE(log.matching("Fetched").empty());
    }
    // A 204 has no body to decode, so it fails the same way; a 503 is reported by its status even
    // though its body is readable.
    server_.on("/api/alerts/recent", HttpReply::status_only(204));
    EXPECT_EQ(harness_.call("fetch_recent_alerts").text, "Failed to parse response: error decoding response body");
    server_.on("/api/alerts/recent", HttpReply::json("[]", 503));
    EXPECT_EQ(harness_.call("fetch_recent_alerts").text, "API returned status 503 Service Unavailable");
}

// Settings are read at each call, not when the harness is built. The base is joined to the path as
// it stands, so a trailing slash makes the target start with two slashes. An empty key sends no
// X-API-Key header, and an empty base fails as a builder error.
TEST_F(FetchRecentAlerts, BaseUrlIsTakenAtEachCall) {
    server_.on("//api/alerts/recent", HttpReply::json("[]"));
    {
        // The write guard is dropped at the closing brace, before the command runs.
        auto held = rt::block_on(harness_.state->settings->write());
        held->api_url = server_.base() + "/";
        held->api_key = "";
    }
    EXPECT_EQ(harness_.call("fetch_recent_alerts").text, "[]");
    const auto last = server_.requests().back();
    EXPECT_EQ(last.target, "//api/alerts/recent?limit=77");
    EXPECT_FALSE(last.header("X-API-Key"));
    {
        auto held = rt::block_on(harness_.state->settings->write());
        held->api_url = "";
    }
    EXPECT_EQ(harness_.call("fetch_recent_alerts").text, "HTTP request failed: builder error");
}

}  // namespace
}  // namespace tallyvane
