/*
 * Binds NewsContext and its article element to the shared JSON record codec. Each Record
 * specialization is one field table, and every hook and NewsContext member below hands that table
 * to read_record, write_record, to_text, from_text or from_value, so reading, writing and article
 * lists share it.
 */
#include "types/news_context.hpp"

#include "types/json.hpp"

namespace tallyvane::json {

template <>
struct Record<NewsContextArticle> {
    static constexpr std::string_view name = "NewsContextArticle";
    // This order sets both the key order when writing and each value's position in the array form.
    // Both time fields go through UtcTime.
    static constexpr auto fields = std::array{
        field<&NewsContextArticle::provider>("provider"),
        field<&NewsContextArticle::article_id>("article_id"),
        field<&NewsContextArticle::headline>("headline"),
        field<&NewsContextArticle::article_time, UtcTime>("article_time"),
        field<&NewsContextArticle::matched_keywords>("matched_keywords"),
    };
};

template <>
struct Record<NewsContext> {
    static constexpr std::string_view name = "NewsContext";
    static constexpr auto fields = std::array{
        field<&NewsContext::symbol>("symbol"),
        field<&NewsContext::timestamp, UtcTime>("timestamp"),
        field<&NewsContext::has_breaking_news>("has_breaking_news"),
        field<&NewsContext::articles>("articles"),
        field<&NewsContext::lookback_minutes>("lookback_minutes"),
        field<&NewsContext::keywords>("keywords"),
        // Absent or null in an object: none. In the array form the seventh
        // value must stand (null for none).
        field<&NewsContext::news_sentiment>("news_sentiment", omit_none),
    };
};

}  // namespace tallyvane::json

namespace tallyvane {

// The Reader overload parses straight from text. The Value overload reads an already parsed value
// and reports failure through err.
bool json_read(json::Reader& r, NewsContextArticle& out) { return json::read_record(r, out); }
bool json_read(const json::Value& v, NewsContextArticle& out, std::string& err) {
    return json::read_record(v, out, err);
}
void json_write(json::Writer& w, const NewsContextArticle& a) { json::write_record(w, a); }

bool json_read(json::Reader& r, NewsContext& out) { return json::read_record(r, out); }
bool json_read(const json::Value& v, NewsContext& out, std::string& err) { return json::read_record(v, out, err); }
void json_write(json::Writer& w, const NewsContext& c) { json::write_record(w, c); }

// Both routes run the Record<NewsContext> table, so the keys that serialize writes are the ones
// that deserialize looks for.
std::string NewsContext::serialize() const { return json::to_text(*this); }

Result<NewsContext> NewsContext::deserialize(std::string_view text) { return json::from_text<NewsContext>(text); }

Result<NewsContext> NewsContext::deserialize(const json::Value& value) { return json::from_value<NewsContext>(value); }

}  // namespace tallyvane
