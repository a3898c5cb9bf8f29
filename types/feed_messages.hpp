// The two records of the news and pattern feeds: NewsArticleMessage (also
// built by the news commands from the server's news rows) and
// PatternAlertMessage. Their texts are kept exactly as the server sent them
// (times included); both are written compact with every key present.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/json/json_reader.hpp"
#include "types/json/json_value.hpp"
#include "types/json/json_writer.hpp"
#include "types/result.hpp"

namespace tallyvane {

struct NewsArticleMessage {
    std::string article_id;
    std::string source;
    std::vector<std::string> symbols;  // absent -> empty
    std::string headline;
    std::optional<std::string> summary;
    std::optional<std::string> url;
    std::optional<std::string> author;
    std::string timestamp;
    std::optional<std::string> created_at;

    // Compact JSON object with all nine keys (none as null).
    std::string serialize() const;
    static Result<NewsArticleMessage> deserialize(std::string_view text);
    // (A literal would otherwise match the parsed-value overload too.)
    static Result<NewsArticleMessage> deserialize(const char* text) { return deserialize(std::string_view(text)); }
    static Result<NewsArticleMessage> deserialize(const json::Value& value);

    friend bool operator==(const NewsArticleMessage&, const NewsArticleMessage&) = default;
};

struct PatternAlertMessage {
    std::string symbol;
    std::string pattern_type;
    std::string direction;
    double entry_price = 0;
    std::optional<double> stop_loss;
    std::optional<double> target;
    std::string tier;  // free text
    double confidence = 0;
    std::string timestamp;
    std::optional<std::string> timeframe;
    std::optional<std::string> notes;

    // Compact JSON object with all eleven keys (none as null).
    std::string serialize() const;
    static Result<PatternAlertMessage> deserialize(std::string_view text);
    // (A literal would otherwise match the parsed-value overload too.)
    static Result<PatternAlertMessage> deserialize(const char* text) { return deserialize(std::string_view(text)); }
    static Result<PatternAlertMessage> deserialize(const json::Value& value);

    friend bool operator==(const PatternAlertMessage&, const PatternAlertMessage&) = default;
};

// Codec hooks for the json_record machinery (lists, envelopes).
bool json_read(json::Reader& r, NewsArticleMessage& out);
bool json_read(const json::Value& v, NewsArticleMessage& out, std::string& err);
void json_write(json::Writer& w, const NewsArticleMessage& m);
bool json_read(json::Reader& r, PatternAlertMessage& out);
bool json_read(const json::Value& v, PatternAlertMessage& out, std::string& err);
void json_write(json::Writer& w, const PatternAlertMessage& m);

}  // namespace tallyvane
