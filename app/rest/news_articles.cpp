/*
 * Converts one server news row into a live-feed news record, moving each text instead of copying
 * it.
 */
#include "app/rest/news_articles.hpp"

#include <optional>
#include <string>
#include <utility>

namespace tallyvane {
namespace {

// Moves out of the caller's string, which leaves the row's field moved-from; an empty text gives
// none.
std::optional<std::string> none_if_empty(std::string& text) {
    if (text.empty()) return std::nullopt;
    return std::move(text);
}

}  // namespace

NewsArticleMessage news_article_from_api(ApiNewsArticle row) {
    NewsArticleMessage m;
    m.article_id = std::move(row.article_id);
    m.source = std::move(row.source);
    m.symbols = std::move(row.symbols);
    m.headline = std::move(row.headline);
    m.summary = none_if_empty(row.summary);
    m.url = none_if_empty(row.url);
    m.author = none_if_empty(row.author);
    m.timestamp = std::move(row.timestamp);
    return m;
}

}  // namespace tallyvane
