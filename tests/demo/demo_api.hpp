// The alert server's REST API as the demo feed server answers it, with
// generated data (tests/support/servers/generated_feed.hpp): the recent alerts and
// news (history older than the server's start), the news of symbols, one
// article with its text, the symbol dossier (profile, and alert and news
// history page by page) and the pattern watchlist. Each answer is a record
// of the program's own types or of the table below, written through its
// JSON field table. The articles' web addresses lead back to this server,
// which answers them with a small HTML page.
//
// The news articles are named by ids that carry their symbol and time
// ("dn-ABCD-1765891200"), so that the article behind an id of any list (the
// live feed, a news context, the REST lists) can be made again from the id.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tests/support/servers/generated_feed.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane::test {

// The article of symbol published at `at` (to the second), with its whole
// text as markup (paragraphs, a list and a link); its address leads to
// base_url + "/articles/" + id.
ArticleWithContent generated_article(std::string_view symbol, GeneratedClock::time_point at, std::string_view base_url);
// The article behind an id of generated_article; none for another id.
std::optional<ArticleWithContent> generated_article(std::string_view id, std::string_view base_url);
// The same article as the REST news lists carry it; the news feed carries
// news_article_from_api of this row, as the program builds its news.
ApiNewsArticle news_row_of(const ArticleWithContent& article);
// The news situation of symbol at `at`: breaking news with one or two
// articles of the last hour.
NewsContext generated_news_context(std::mt19937& rng, std::string_view symbol, GeneratedClock::time_point at,
                                   std::string_view base_url);

class DemoApi {
public:
    // base_url: the server's own "http://127.0.0.1:PORT", for the articles'
    // addresses. The history ends at `now`.
    explicit DemoApi(std::string base_url, GeneratedClock::time_point now = GeneratedClock::now());

    // The answer to one request, or none for a path the API does not have.
    std::optional<HttpAnswer> answer(std::string_view method, std::string_view target, std::string_view body);

    // The symbols on the pattern watchlist, in order.
    std::set<std::string> watchlist() const;

private:
    std::string base_;
    GeneratedClock::time_point start_;
    mutable std::mutex mu_;
    std::set<std::string> watchlist_;
};

}  // namespace tallyvane::test
