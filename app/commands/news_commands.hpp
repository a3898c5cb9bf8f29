// The news commands: the news of given symbols and the newest news of all
// symbols (both answered as NewsArticleMessage records, the form of the live
// news feed, app/rest/news_articles.hpp), and one article with its full text.
// They read the server's answers strictly: one row the reader refuses fails
// the whole call.
#pragma once

#include "app/commands/command_body.hpp"

namespace tallyvane::commands {

// One article with its full text: the ten keys in their order, whatever
// order the server used, and nothing the server added.
Answer fetch_article_content(host::InvokeCall& call);
// The news of the given symbols (limit 50 unless given).
Answer fetch_news_for_symbols(host::InvokeCall& call);
// The newest news (limit: the setting startup_news_limit unless given).
Answer fetch_recent_news(host::InvokeCall& call);

}  // namespace tallyvane::commands
