/*
 * Answers the demo server's REST requests with data derived only from each symbol's stable hash
 * and the server's start time, so the same request always gets the same answer and the endpoints
 * agree with each other. SymbolHistory turns one symbol into alert and news counts and
 * newest-first times. newest_of merges several histories for the recent lists, and page_span cuts
 * one history into dossier pages. Article ids carry the symbol and the publish second, so
 * generated_article can rebuild any listed article as JSON or as an HTML page. DemoApi::answer
 * dispatches on method and decoded path; its only mutable state is the watchlist set, guarded by
 * mu_.
 */
#include "tests/demo/demo_api.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "app/settings/server_addresses.hpp"
#include "types/json.hpp"

namespace tallyvane::test::demo {

// The answers that have no record type in the program, which passes them to
// the page as they come: the dossier's profile and history pages, and the
// watchlist's bodies.
struct SymbolProfile {
    std::string company_name;
    std::string sector;
    std::string industry;
    std::optional<std::string> country;
    bool is_etf = false;
    std::int64_t float_shares = 0;
    std::int64_t shares_outstanding = 0;
    double market_cap = 0;
    std::int64_t shortable_shares = 0;
    // Set only for the symbols whose profile gets a reverse split, together with
    // last_reverse_split_ratio.
    std::optional<std::string> last_reverse_split;
    std::optional<std::int64_t> last_reverse_split_ratio;
    std::int64_t total_alerts = 0;
    std::int64_t total_news = 0;
    std::optional<std::string> first_alert;
    std::optional<std::string> last_alert;
};

struct AlertHistoryPage {
    std::int64_t page = 1;
    std::int64_t pages = 0;
    std::int64_t total = 0;
    // Only the rows of the asked page; total counts the whole history, and pages says how many
    // pages of the asked size it fills.
    std::vector<RecentAlertApiResponse> alerts;
};

struct NewsHistoryPage {
    std::int64_t page = 1;
    std::int64_t pages = 0;
    std::int64_t total = 0;
    std::vector<ApiNewsArticle> articles;
};

struct WatchlistSymbols {
    std::vector<std::string> symbols;
};

struct ErrorBody {
    std::string error;
};

}  // namespace tallyvane::test::demo

namespace tallyvane::json {

// Each field pairs a member with its JSON key, so the key text is the wire format the client
// reads; the tests read total_alerts and first_alert by these names.
template <>
struct Record<test::demo::SymbolProfile> {
    using R = test::demo::SymbolProfile;
    static constexpr std::string_view name = "SymbolProfile";
    static constexpr auto fields = std::array{
        field<&R::company_name>("company_name"),
        field<&R::sector>("sector"),
        field<&R::industry>("industry"),
        field<&R::country>("country"),
        field<&R::is_etf>("is_etf"),
        field<&R::float_shares>("float_shares"),
        field<&R::shares_outstanding>("shares_outstanding"),
        field<&R::market_cap>("market_cap"),
        field<&R::shortable_shares>("shortable_shares"),
        field<&R::last_reverse_split>("last_reverse_split"),
        field<&R::last_reverse_split_ratio>("last_reverse_split_ratio"),
        field<&R::total_alerts>("total_alerts"),
        field<&R::total_news>("total_news"),
        field<&R::first_alert>("first_alert"),
        field<&R::last_alert>("last_alert"),
    };
};

template <>
struct Record<test::demo::AlertHistoryPage> {
    using R = test::demo::AlertHistoryPage;
    static constexpr std::string_view name = "AlertHistoryPage";
    static constexpr auto fields = std::array{
        field<&R::page>("page"),
        field<&R::pages>("pages"),
        field<&R::total>("total"),
        field<&R::alerts>("alerts"),
    };
};

template <>
struct Record<test::demo::NewsHistoryPage> {
    using R = test::demo::NewsHistoryPage;
    static constexpr std::string_view name = "NewsHistoryPage";
    static constexpr auto fields = std::array{
        field<&R::page>("page"),
        field<&R::pages>("pages"),
        field<&R::total>("total"),
        field<&R::articles>("articles"),
    };
};

template <>
struct Record<test::demo::WatchlistSymbols> {
    using R = test::demo::WatchlistSymbols;
    static constexpr std::string_view name = "WatchlistSymbols";
    static constexpr auto fields = std::array{field<&R::symbols>("symbols")};
};

template <>
struct Record<test::demo::ErrorBody> {
    using R = test::demo::ErrorBody;
    static constexpr std::string_view name = "ErrorBody";
    static constexpr auto fields = std::array{field<&R::error>("error")};
};

}  // namespace tallyvane::json

namespace tallyvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = GeneratedClock;

// The default per_page of the dossier pages and the default limit of the recent alerts and of
// symbol news; recent news defaults to 20 instead.
constexpr std::int64_t kDefaultPageSize = 50;
// Upper bound that clamp_rows puts on any list limit, so a request for more rows still gets at
// most 500.
constexpr std::int64_t kMaxRows = 500;

struct Source {
    const char* name;      // as the news feed names it
    const char* provider;  // as a news context names it
};
// A name absent from this table maps to BZ in provider_of, the same as Benzinga and Alpaca here.
constexpr Source kSources[] = {
    {"Benzinga", "BZ"}, {"Dow Jones", "DJ-N"}, {"Fly on the Wall", "FLY"}, {"Alpaca", "BZ"}, {"GlobeNewswire", "GNW"},
};

const char* provider_of(std::string_view source) {
    for (const Source& s : kSources)
        if (source == s.name) return s.provider;
    return "BZ";
}

// Each holds one {} that takes the company name; the pattern is chosen at run time, hence
// fmt::runtime where it is formatted.
constexpr const char* kHeadlines[] = {
    "{} announces results ahead of expectations and raises guidance",
    "{} receives FDA clearance for its lead programme",
    "{} prices $25 million registered direct offering",
    "{} enters strategic partnership to expand AI platform",
    "{} reports record quarterly revenue",
    "{} announces 1-for-10 reverse stock split",
    "{} signs definitive merger agreement",
    "{} wins multi-year supply contract",
};
constexpr unsigned kHeadlineCount = sizeof kHeadlines / sizeof kHeadlines[0];

// The query parameter as an integer, or fallback when it is missing or not one.
std::int64_t int_param(std::string_view target, std::string_view name, std::int64_t fallback) {
    // The parse must use every character: 12x and an empty value both give the fallback, while -5
    // parses and is left for the caller to clamp.
    const auto text = query_param(target, name);
    if (!text) return fallback;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
    return ec == std::errc() && end == text->data() + text->size() ? v : fallback;
}

// Negative limits become zero rows, for which newest_of returns an empty list.
std::int64_t clamp_rows(std::int64_t n) { return std::clamp<std::int64_t>(n, 0, kMaxRows); }

template <class T>
HttpAnswer json_answer(const T& record, int status = 200) {
    return {status, "application/json", json::to_text(record)};
}

// A text as HTML text or attribute value: the company of any symbol (one
// made up from a symbol the page sent) may hold markup characters.
std::string html_text(std::string_view s) {
    std::string out;
    // Only &, <, > and " are replaced; every other byte is copied unchanged, so multi-byte UTF-8
    // text passes through.
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// The history of one symbol, newest first: how many alerts and articles it
// has, and when the k-th of each was made. Every symbol has a few pages of
// each, spaced over the weeks before the server's start.
struct SymbolHistory {
    std::string symbol;
    // stable_hash of the symbol, the only seed of its counts, offsets and alerts, so the same
    // symbol always yields the same history.
    unsigned hash;
    Clock::time_point start;

    SymbolHistory(std::string_view s, Clock::time_point at) : symbol(s), hash(stable_hash(s)), start(at) {}

    // Between 110 and 179 alerts and between 60 and 129 articles; for hash 1000 that is 110 + 20 =
    // 130 alerts and 60 + 3 = 63 articles.
    std::int64_t alert_count() const { return 110 + hash % 70; }
    std::int64_t news_count() const { return 60 + (hash >> 8) % 70; }
    Clock::time_point alert_time(std::int64_t k) const {
        // k = 0 is the newest, 40 to 639 seconds before start, and each later k is 37 minutes
        // older, so times fall strictly as k grows.
        return start - std::chrono::seconds(40 + hash % 600) - std::chrono::minutes(37) * k;
    }
    Clock::time_point news_time(std::int64_t k) const {
        // Floored to whole seconds, the precision the article id and timestamp carry. Articles are
        // 193 minutes apart, each symbol's first one 90 to 3689 seconds before start.
        return std::chrono::floor<std::chrono::seconds>(start - std::chrono::seconds(90 + (hash >> 4) % 3600) -
                                                        std::chrono::minutes(193) * k);
    }
    RecentAlertApiResponse alert(std::int64_t k) const {
        // The generator is seeded from the symbol's hash and k alone, so alert(k) is the same
        // alert on every call. The profile's first_alert and the oldest row of the last page rely
        // on that.
        std::mt19937 rng(hash ^ static_cast<unsigned>(k * 2654435761u));
        return generated_history_alert(rng, static_cast<unsigned>(k), alert_time(k), symbol);
    }
    ApiNewsArticle news(std::int64_t k, std::string_view base) const {
        return news_row_of(generated_article(symbol, news_time(k), base));
    }
};

// Rows [first, first + count) of a list of total rows, as a page answer.
struct PageSpan {
    // first is clamped to total and count to what is left, so a page past the last gives first =
    // total and count = 0.
    std::int64_t page, pages, first, count;
};
PageSpan page_span(std::string_view target, std::int64_t total) {
    // per_page is held to 1..200, which keeps the division below from dividing by zero; page is at
    // least 1.
    const std::int64_t per_page = std::clamp<std::int64_t>(int_param(target, "per_page", kDefaultPageSize), 1, 200);
    const std::int64_t page = std::max<std::int64_t>(int_param(target, "page", 1), 1);
    // Rounded-up division: 130 rows at 50 per page make 3 pages, and page 3 starts at row 100 with
    // 30 rows. Page 99 starts at min(130, 4900) = 130 with 0 rows. A total of 0 gives 0 pages.
    const std::int64_t pages = (total + per_page - 1) / per_page;
    const std::int64_t first = std::min(total, (page - 1) * per_page);
    return {page, pages, first, std::min(per_page, total - first)};
}

// The newest `limit` items of several symbols' histories together, newest
// first: item(history, k) for the k-th of one symbol, time(history, k) its time.
template <class Row, class Item, class Time, class Count>
std::vector<Row> newest_of(const std::vector<SymbolHistory>& histories, std::int64_t limit, Item item, Time time,
                           Count count) {
    struct Pick {
        Clock::time_point at;
        std::size_t history;
        std::int64_t k;
    };
    std::vector<Pick> picks;
    // Each history's own rows are already newest first, so only its first limit rows can be among
    // the newest limit of all; fewer are taken when it has fewer.
    for (std::size_t h = 0; h < histories.size(); ++h)
        for (std::int64_t k = 0; k < std::min(limit, count(histories[h])); ++k)
            picks.push_back({time(histories[h], k), h, k});
    // std::sort is not stable, so rows with equal times may come in either order.
    std::sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) { return a.at > b.at; });
    if (static_cast<std::int64_t>(picks.size()) > limit) picks.resize(static_cast<std::size_t>(limit));
    std::vector<Row> rows;
    rows.reserve(picks.size());
    // Rows are built only for the picks kept after trimming, since building one runs the
    // generator.
    for (const Pick& p : picks) rows.push_back(item(histories[p.history], p.k));
    return rows;
}

std::vector<SymbolHistory> all_symbols(Clock::time_point start) {
    std::vector<SymbolHistory> out;
    for (unsigned i = 0; i < generated_symbol_count(); ++i) out.emplace_back(generated_symbol(i), start);
    return out;
}

// The symbols of a comma-separated list, each percent-decoded.
std::vector<std::string> split_symbols(std::string_view target) {
    // An absent parameter reads as empty and yields no symbols.
    const std::string list = query_param(target, "symbols").value_or("");
    std::vector<std::string> out;
    std::size_t from = 0;
    // The <= runs one more round for the last item after the final comma. Empty items are skipped,
    // so A,,B gives A and B, and an empty list gives none.
    while (from <= list.size()) {
        const auto comma = std::min(list.find(',', from), list.size());
        if (comma > from) out.push_back(list.substr(from, comma - from));
        from = comma + 1;
    }
    return out;
}

}  // namespace

ArticleWithContent generated_article(std::string_view symbol, Clock::time_point at, std::string_view base_url) {
    const GeneratedCompany co = generated_company(symbol);
    const std::int64_t seconds = generated_time(at).unix_seconds;
    // pick mixes the minute of publication with the symbol's hash, and remainders of it choose
    // source, headline, author and the two figures. Pick 125, for one, gives source 125 % 5 = 0,
    // Benzinga, and revenue growth of 5 + 125 % 60 = 10%.
    const unsigned pick = static_cast<unsigned>(seconds / 60) + stable_hash(symbol);
    const Source& source = kSources[pick % (sizeof kSources / sizeof kSources[0])];

    ArticleWithContent a;
    // The id keeps the company's symbol and the unix second, all that the second overload needs to
    // rebuild this article.
    a.article_id = fmt::format("dn-{}-{}", co.symbol, seconds);
    a.source = source.name;
    a.symbols = {co.symbol};
    a.headline = fmt::format(fmt::runtime(kHeadlines[pick % kHeadlineCount]), co.name);
    a.summary = fmt::format("{} ({}), a {} company in {}, gave an update to shareholders.", co.name, co.symbol,
                            co.industry, co.sector);
    a.url = fmt::format("{}/articles/{}", base_url, percent_encode(a.article_id));
    // Every third pick leaves the author empty.
    a.author = pick % 3 == 0 ? "" : "Newsroom Staff";
    a.timestamp = format_rfc3339(DateTime{seconds, 0, 0});
    // Company, symbol, industry and the address are escaped before they go into the markup; the
    // figures are numbers and need no escaping.
    const std::string name = html_text(co.name);
    a.content = fmt::format(
        "<p>{0} ({1}) today shared an update on its business. Shares of the {2} company moved on the news in "
        "early trading.</p>"
        "<p>Highlights of the announcement:</p>"
        "<ul><li>Revenue for the period rose {3}% from a year earlier.</li>"
        "<li>Cash and equivalents of ${4} million at the end of the quarter.</li>"
        "<li>Management confirmed its outlook for the full year.</li></ul>"
        "<p>The company will hold a conference call for investors later today. "
        "<a href=\"{5}\">Read the full release</a>.</p>",
        name, html_text(co.symbol), html_text(co.industry), 5 + pick % 60, 3 + pick % 90, html_text(a.url));
    a.has_content = true;
    return a;
}

std::optional<ArticleWithContent> generated_article(std::string_view id, std::string_view base_url) {
    // An id of dn-ABCD-1765891200 splits at its last dash into symbol ABCD and second 1765891200;
    // because the split uses rfind, a symbol may hold dashes itself.
    if (!id.starts_with("dn-")) return std::nullopt;
    const auto dash = id.rfind('-');
    // The prefix guarantees a dash at index 2; if that is the last dash, the id has no seconds
    // part.
    if (dash < 3) return std::nullopt;
    const std::string_view symbol = id.substr(3, dash - 3);
    const std::string_view digits = id.substr(dash + 1);
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // An empty symbol, as in dn--5, or digits with anything else in them give no article, and
    // answer then replies 404.
    if (symbol.empty() || digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return generated_article(symbol, Clock::time_point(std::chrono::seconds(seconds)), base_url);
}

ApiNewsArticle news_row_of(const ArticleWithContent& a) {
    // Every field but content, so the lists carry no article text.
    return {a.article_id, a.source, a.symbols, a.headline, a.summary, a.url, a.author, a.timestamp, a.has_content};
}

NewsContext generated_news_context(std::mt19937& rng, std::string_view symbol, Clock::time_point at,
                                   std::string_view base_url) {
    NewsContext c;
    c.symbol = std::string(symbol);
    c.timestamp = generated_time(at);
    c.has_breaking_news = true;
    c.lookback_minutes = 60;
    // One or two articles. The draws from rng come in a fixed order, so one seed gives one
    // context, and reordering the draws changes every later value.
    const unsigned count = 1 + rng() % 2;
    for (unsigned i = 0; i < count; ++i) {
        // Published 2 to 51 minutes before at, floored to the second so the article id names the
        // exact time the context shows.
        const auto published = std::chrono::floor<std::chrono::seconds>(at - std::chrono::minutes(2 + rng() % 50));
        const ArticleWithContent a = generated_article(symbol, published, base_url);
        const unsigned k = rng() % 6;
        c.articles.push_back(
            {provider_of(a.source), a.article_id, a.headline, generated_time(published), {generated_keyword(k)}});
        // The context's keyword list holds each keyword once, even when both articles draw the
        // same one.
        if (std::find(c.keywords.begin(), c.keywords.end(), generated_keyword(k)) == c.keywords.end())
            c.keywords.push_back(generated_keyword(k));
    }
    // A value from -1.00 to 0.99 in steps of 0.01.
    c.news_sentiment = static_cast<float>(static_cast<int>(rng() % 200) - 100) / 100.0f;
    return c;
}

DemoApi::DemoApi(std::string base_url, Clock::time_point now) : base_(std::move(base_url)), start_(now) {}

std::set<std::string> DemoApi::watchlist() const {
    // Returns a copy made under the lock, so the caller can read it while requests change the set.
    std::lock_guard lock(mu_);
    return watchlist_;
}

std::optional<HttpAnswer> DemoApi::answer(std::string_view method, std::string_view target, std::string_view body) {
    // The query is split off before decoding, so characters that percent-decode to ? stay part of
    // the path.
    const std::string path = percent_decode(target.substr(0, target.find('?')));
    const bool get = method == "GET";

    if (get && path == "/api/alerts/recent") {
        // Recent alerts over every generated symbol, at most 500, and 50 when no limit is given.
        const auto rows = newest_of<RecentAlertApiResponse>(
            all_symbols(start_), clamp_rows(int_param(target, "limit", kDefaultPageSize)),
            [](const SymbolHistory& h, std::int64_t k) { return h.alert(k); },
            [](const SymbolHistory& h, std::int64_t k) { return h.alert_time(k); },
            [](const SymbolHistory& h) { return h.alert_count(); });
        return json_answer(rows);
    }

    const auto news_of = [&](const std::vector<SymbolHistory>& histories, std::int64_t limit) {
        return json_answer(newest_of<ApiNewsArticle>(
            histories, clamp_rows(limit), [&](const SymbolHistory& h, std::int64_t k) { return h.news(k, base_); },
            [](const SymbolHistory& h, std::int64_t k) { return h.news_time(k); },
            [](const SymbolHistory& h) { return h.news_count(); }));
    };
    // These exact paths must be tested before the /api/news/ prefix below, which would otherwise
    // read recent as an article id.
    if (get && path == "/api/news/recent") return news_of(all_symbols(start_), int_param(target, "limit", 20));
    if (get && path == "/api/news") {
        std::vector<SymbolHistory> histories;
        // Only the asked symbols, as sent; a missing symbols parameter gives an empty list.
        for (const auto& s : split_symbols(target)) histories.emplace_back(s, start_);
        return news_of(histories, int_param(target, "limit", kDefaultPageSize));
    }
    if (get && (path.starts_with("/api/news/") || path.starts_with("/articles/"))) {
        const bool page = path.starts_with("/articles/");
        // Both prefixes are ten bytes long.
        const auto article = generated_article(std::string_view(path).substr(10), base_);
        // An id that does not decode gets 404 with a JSON error body.
        if (!article) return HttpAnswer{404, "application/json", json::to_text(demo::ErrorBody{"no such article"})};
        if (!page) return json_answer(*article);
        // Headline and source are escaped here; content is inserted as it is, since
        // generated_article already escaped its parts.
        return HttpAnswer{200, "text/html; charset=utf-8",
                          fmt::format("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>{0}</title></head>"
                                      "<body><h1>{0}</h1><p><em>{1}, {2}</em></p>{3}</body></html>",
                                      html_text(article->headline), html_text(article->source), article->timestamp,
                                      article->content)};
    }

    if (get && path.starts_with("/api/symbols/")) {
        // rest is symbol/what, split at its last slash: ABCD/profile gives ABCD and profile. A
        // leading slash means an empty symbol and, like a missing slash, matches no route.
        const std::string_view rest = std::string_view(path).substr(13);
        const auto slash = rest.rfind('/');
        if (slash == std::string_view::npos || slash == 0) return std::nullopt;
        const SymbolHistory history(rest.substr(0, slash), start_);
        const std::string_view what = rest.substr(slash + 1);
        if (what == "profile") {
            const GeneratedCompany co = generated_company(history.symbol);
            demo::SymbolProfile p;
            fill_company_fields(p, co);
            // Integer division comes first: 1005 float shares give 100 * 6 = 600 shortable.
            p.shortable_shares = co.float_shares / 10 * 6;
            // About a third of symbols, chosen by hash, get a reverse split with ratio 10, dated
            // 40 to 339 days before start.
            if (history.hash % 3 == 0) {
                p.last_reverse_split = format_rfc3339(generated_time(
                    std::chrono::floor<std::chrono::seconds>(start_ - std::chrono::days(40 + history.hash % 300))));
                p.last_reverse_split_ratio = 10;
            }
            p.total_alerts = history.alert_count();
            p.total_news = history.news_count();
            // The oldest and newest alerts are the last and first k of the history, the same rows
            // the alert pages end and begin with.
            p.first_alert = history.alert(p.total_alerts - 1).timestamp;
            p.last_alert = history.alert(0).timestamp;
            return json_answer(p);
        }
        if (what == "alerts") {
            const PageSpan span = page_span(target, history.alert_count());
            // total is the whole history, not the page size.
            demo::AlertHistoryPage page{span.page, span.pages, history.alert_count(), {}};
            for (std::int64_t k = span.first; k < span.first + span.count; ++k) page.alerts.push_back(history.alert(k));
            return json_answer(page);
        }
        if (what == "news") {
            const PageSpan span = page_span(target, history.news_count());
            demo::NewsHistoryPage page{span.page, span.pages, history.news_count(), {}};
            for (std::int64_t k = span.first; k < span.first + span.count; ++k)
                page.articles.push_back(history.news(k, base_));
            return json_answer(page);
        }
        return std::nullopt;
    }

    if (path == "/api/watchlist/symbols/patterns" && (method == "POST" || method == "DELETE")) {
        auto request = json::from_text<demo::WatchlistSymbols>(body);
        // A body that does not parse gets 400 with the parser's message.
        if (!request) return json_answer(demo::ErrorBody{request.error()}, 400);
        // The lock covers the changes and the copy into the reply, so the reply shows this
        // request's whole effect.
        std::lock_guard lock(mu_);
        for (const auto& s : request->symbols) {
            // POST adds and DELETE removes; adding a symbol already present or removing an absent
            // one changes nothing.
            if (method == "POST") watchlist_.insert(s);
            else watchlist_.erase(s);
        }
        // The reply lists the whole watchlist in set order, not only the symbols of this request.
        return json_answer(demo::WatchlistSymbols{{watchlist_.begin(), watchlist_.end()}});
    }
    return std::nullopt;
}

}  // namespace tallyvane::test
