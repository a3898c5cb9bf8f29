// The envelope of every message on the alert, pattern and news feeds: a JSON
// object {"type": <variant name>, "data": <content>} (keys in either order,
// other keys skipped, "data" not needed for "Ping"), or the array
// [<variant name>, <content>]. One decoder per feed; each takes the complete
// text of one message and gives the message or one error text ending in
// " at line L column C".
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "types/alert_row.hpp"
#include "types/feed_messages.hpp"
#include "types/news_context.hpp"
#include "types/result.hpp"

namespace tallyvane {

// "Status": the connection state that the server reports for the feed.
struct FeedStatus {
    bool connected = false;
    friend bool operator==(const FeedStatus&, const FeedStatus&) = default;
};

// "Ping": no content.
struct FeedPing {
    friend bool operator==(const FeedPing&, const FeedPing&) = default;
};

// Alert feed: "Alert" (the row laid flat in "data"), "NewsContext", "Status",
// "Ping" - the variant index is this order.
using ServerMessage = std::variant<AlertRow, NewsContext, FeedStatus, FeedPing>;
// Pattern feed: "Pattern", "Status", "Ping".
using PatternServerMessage = std::variant<PatternAlertMessage, FeedStatus, FeedPing>;
// News feed: "Article", "Status", "Ping".
using NewsServerMessage = std::variant<NewsArticleMessage, FeedStatus, FeedPing>;

Result<ServerMessage> decode_server_message(std::string_view text);
Result<PatternServerMessage> decode_pattern_server_message(std::string_view text);
Result<NewsServerMessage> decode_news_server_message(std::string_view text);

// What a feed's reader does with one decoded envelope, for every feed alike:
// "Status" calls on_status with the reported connected flag, "Ping" calls
// on_ping, and every other type calls on_content with the feed's content (an
// alert row, a news context, a pattern, an article) moved out of the message.
// The three handlers return the same type, which is the result.
template <class... Types, class OnContent, class OnStatus, class OnPing>
auto visit_envelope(std::variant<Types...>&& message, OnContent&& on_content, OnStatus&& on_status, OnPing&& on_ping) {
    return std::visit(
        [&](auto&& part) {
            using Part = std::decay_t<decltype(part)>;
            if constexpr (std::is_same_v<Part, FeedStatus>) return on_status(part.connected);
            else if constexpr (std::is_same_v<Part, FeedPing>) return on_ping();
            else return on_content(std::move(part));
        },
        std::move(message));
}

}  // namespace tallyvane
