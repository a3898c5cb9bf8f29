#include "app/commands/news_commands.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/state/app_state.hpp"
#include "app/commands/command_args.hpp"
#include "app/rest/news_articles.hpp"
#include "app/rest/rest_client.hpp"
#include "app/commands/rest_commands.hpp"
#include "app/settings/server_addresses.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "types/json.hpp"

namespace tallyvane {
namespace {

// A news list answer as the JSON array of its converted rows, in the
// server's order, with the number of rows.
struct NewsList {
    std::string json;
    std::size_t count = 0;
};

Result<NewsList> news_list_answer(std::string_view body) {
    auto rows = read_news_list_body(body);
    if (!rows) return make_error(std::string(rest::kDecodeError));
    std::vector<NewsArticleMessage> articles;
    articles.reserve(rows->size());
    for (auto& row : *rows) articles.push_back(news_article_from_api(std::move(row)));
    return NewsList{json::to_text(articles), articles.size()};
}

}  // namespace

namespace commands {

Answer fetch_news_for_symbols(host::InvokeCall& call) {
    auto state = app_state(call);
    if (!state) co_return std::move(state).take_error();
    CommandArgs args(call.name, call.args_json);
    auto symbols = args.required<std::vector<std::string>>("symbols");
    if (!symbols) co_return std::move(symbols).take_error();
    auto limit = args.optional_integer("limit");
    if (!limit) co_return std::move(limit).take_error();

    // The log shows the symbols as given, joined; the URL carries each one
    // encoded as a query value, so none can end the value or add a parameter.
    std::string joined, encoded;
    for (std::size_t i = 0; i < symbols->size(); ++i) {
        if (i > 0) {
            joined += ',';
            encoded += ',';
        }
        joined += (*symbols)[i];
        encoded += percent_encode((*symbols)[i]);
    }
    const std::string logged = log::escape_controls(joined);

    rest::Call request;
    request.path = "/api/news";
    request.query = fmt::format("symbols={}&limit={}", encoded, limit->value_or(50));
    request.log_prefix = "Fetching news for symbols: " + logged + " from: ";
    auto body = co_await rest::call(**state, std::move(request));
    if (!body) co_return std::move(body).take_error();
    auto list = news_list_answer(*body);
    if (!list) co_return std::move(list).take_error();
    log::get(log::kGuiTarget)->info("Fetched {} news articles for {}", list->count, logged);
    co_return std::move(list->json);
}

Answer fetch_recent_news(host::InvokeCall& call) {
    auto body = co_await fetch_with_limit(call, "/api/news/recent",
                                          "Fetching recent news from: ", &RuntimeSettings::startup_news_limit);
    if (!body) co_return std::move(body).take_error();
    auto list = news_list_answer(*body);
    if (!list) co_return std::move(list).take_error();
    log::get(log::kGuiTarget)->info("Fetched {} recent news articles", list->count);
    co_return std::move(list->json);
}

Answer fetch_article_content(host::InvokeCall& call) {
    auto state = app_state(call);
    if (!state) co_return std::move(state).take_error();
    CommandArgs args(call.name, call.args_json);
    auto article_id = args.required<std::string>("articleId");
    if (!article_id) co_return std::move(article_id).take_error();

    rest::Call request;
    request.path = "/api/news/" + path_segment(*article_id);
    request.log_prefix = "Fetching article content from: ";
    auto body = co_await rest::call(**state, std::move(request));
    if (!body) co_return std::move(body).take_error();
    // Read into the record and written again: the ten keys in their order,
    // whatever order the server used, and nothing the server added.
    auto article = read_article_body(*body);
    if (!article) co_return make_error(std::string(rest::kDecodeError));
    co_return article->serialize();
}

}  // namespace commands
}  // namespace tallyvane
