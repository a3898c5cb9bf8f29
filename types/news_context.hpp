// NewsContext: the news situation of one symbol that the alert server sends
// on the alert feed beside the alerts, with its list element
// NewsContextArticle. Read from JSON text or from an already parsed value
// (object form, or an array of the values in declaration order), written
// compact for the page with "news_sentiment" left out when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/datetime.hpp"
#include "types/json/json_reader.hpp"
#include "types/json/json_value.hpp"
#include "types/json/json_writer.hpp"
#include "types/result.hpp"

namespace tallyvane {

struct NewsContextArticle {
    std::string provider;
    std::string article_id;
    std::string headline;
    DateTime article_time;  // UTC
    std::vector<std::string> matched_keywords;

    friend bool operator==(const NewsContextArticle&, const NewsContextArticle&) = default;
};

struct NewsContext {
    std::string symbol;
    DateTime timestamp;  // UTC
    bool has_breaking_news = false;
    std::vector<NewsContextArticle> articles;
    uint32_t lookback_minutes = 0;
    std::vector<std::string> keywords;
    std::optional<float> news_sentiment;  // left out of the written form when none

    // Compact JSON object, keys in declaration order.
    std::string serialize() const;

    // The whole text must be one context; errors end in " at line L column C".
    static Result<NewsContext> deserialize(std::string_view text);
    // (A literal would otherwise match the parsed-value overload too.)
    static Result<NewsContext> deserialize(const char* text) { return deserialize(std::string_view(text)); }
    // From a parsed value; errors carry no position.
    static Result<NewsContext> deserialize(const json::Value& value);

    friend bool operator==(const NewsContext&, const NewsContext&) = default;
};

// Codec hooks for the json_record machinery (fields, lists, envelopes).
bool json_read(json::Reader& r, NewsContext& out);
bool json_read(const json::Value& v, NewsContext& out, std::string& err);
void json_write(json::Writer& w, const NewsContext& c);
bool json_read(json::Reader& r, NewsContextArticle& out);
bool json_read(const json::Value& v, NewsContextArticle& out, std::string& err);
void json_write(json::Writer& w, const NewsContextArticle& a);

}  // namespace tallyvane
