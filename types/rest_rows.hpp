// Rows of the server's REST answers: the recent-alert history
// (RecentAlertApiResponse), the news lists (ApiNewsArticle) and one article
// with its full text (ArticleWithContent). Answer bodies are read whole; one
// bad row fails the whole list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/json/json_reader.hpp"
#include "types/json/json_value.hpp"
#include "types/json/json_writer.hpp"
#include "types/result.hpp"

namespace tallyvane {

struct RecentAlertApiResponse {
    std::string alert_id;
    std::string symbol;
    std::string alert_type;  // free text
    std::string timestamp;   // text, interpreted by the recent-alerts command
    double price = 0;
    int64_t volume = 0;
    double volume_ratio = 0;
    double percent_move = 0;
    std::optional<int64_t> float_shares;
    std::optional<double> market_cap;
    std::optional<std::string> sector;
    std::optional<std::string> industry;
    std::optional<std::string> country;
    std::string quality_tier;  // free text
    std::optional<std::string> recommendation;
    std::optional<double> confidence;
    std::optional<std::string> company_name;
    std::optional<std::string> data_source;

    friend bool operator==(const RecentAlertApiResponse&, const RecentAlertApiResponse&) = default;
};

struct ApiNewsArticle {
    std::string article_id;
    std::string source;
    std::vector<std::string> symbols;
    std::string headline;
    std::string summary;  // absent -> empty; null is refused
    std::string url;
    std::string author;
    std::string timestamp;
    // Key "_has_content": read and checked, never used.
    bool _has_content = false;

    friend bool operator==(const ApiNewsArticle&, const ApiNewsArticle&) = default;
};

struct ArticleWithContent {
    std::string article_id;
    std::string source;
    std::vector<std::string> symbols;
    std::string headline;
    std::string summary;
    std::string content;
    std::string url;
    std::string author;
    std::string timestamp;
    bool has_content = false;

    // Compact JSON object with all ten keys in declaration order.
    std::string serialize() const;

    friend bool operator==(const ArticleWithContent&, const ArticleWithContent&) = default;
};

// Answer bodies: one JSON value with optional white space around it. Errors
// end in " at line L column C".
Result<std::vector<RecentAlertApiResponse>> read_recent_alerts_body(std::string_view body);
Result<std::vector<ApiNewsArticle>> read_news_list_body(std::string_view body);
Result<ArticleWithContent> read_article_body(std::string_view body);

// Codec hooks for the json_record machinery.
bool json_read(json::Reader& r, RecentAlertApiResponse& out);
bool json_read(const json::Value& v, RecentAlertApiResponse& out, std::string& err);
void json_write(json::Writer& w, const RecentAlertApiResponse& row);
bool json_read(json::Reader& r, ApiNewsArticle& out);
bool json_read(const json::Value& v, ApiNewsArticle& out, std::string& err);
void json_write(json::Writer& w, const ApiNewsArticle& row);
bool json_read(json::Reader& r, ArticleWithContent& out);
bool json_read(const json::Value& v, ArticleWithContent& out, std::string& err);
void json_write(json::Writer& w, const ArticleWithContent& row);

}  // namespace tallyvane
