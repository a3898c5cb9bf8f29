// The server's news rows as the records of the live news feed: the
// conversion of one ApiNewsArticle into a NewsArticleMessage. The commands
// that fetch the lists (fetch_news_for_symbols, fetch_recent_news) are in
// app/commands/news_commands.hpp.
#pragma once

#include "types/feed_messages.hpp"
#include "types/rest_rows.hpp"

namespace tallyvane {

// Every text moved over unchanged; an empty summary, url or author becomes
// none (a text of blanks stays), and created_at is always none.
NewsArticleMessage news_article_from_api(ApiNewsArticle row);

}  // namespace tallyvane
