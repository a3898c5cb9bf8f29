/*
 * Gives the three REST row types their JSON layouts and reads whole answer bodies. Each Record
 * specialization fixes one row's key names and value order. The json_read/json_write hooks and
 * ArticleWithContent::serialize pass that table to read_record, write_record and to_text, and each
 * body reader parses with from_text.
 */
#include "types/rest_rows.hpp"

#include "types/json.hpp"

namespace tallyvane::json {

// `defaulted` marks the values that may be left off at the end of the array
// form (and, for the texts of ApiNewsArticle, the keys that may be absent).
template <>
struct Record<RecentAlertApiResponse> {
    using R = RecentAlertApiResponse;
    static constexpr std::string_view name = "RecentAlertApiResponse";
    // Only the last two fields, company_name and data_source, are defaulted, so an array may stop
    // right after confidence. The earlier optional fields are unmarked and keep their places in
    // the array form. timestamp stays plain text here.
    static constexpr auto fields = std::array{
        field<&R::alert_id>("alert_id"),
        field<&R::symbol>("symbol"),
        field<&R::alert_type>("alert_type"),
        field<&R::timestamp>("timestamp"),
        field<&R::price>("price"),
        field<&R::volume>("volume"),
        field<&R::volume_ratio>("volume_ratio"),
        field<&R::percent_move>("percent_move"),
        field<&R::float_shares>("float_shares"),
        field<&R::market_cap>("market_cap"),
        field<&R::sector>("sector"),
        field<&R::industry>("industry"),
        field<&R::country>("country"),
        field<&R::quality_tier>("quality_tier"),
        field<&R::recommendation>("recommendation"),
        field<&R::confidence>("confidence"),
        field<&R::company_name>("company_name", defaulted),
        field<&R::data_source>("data_source", defaulted),
    };
};

template <>
struct Record<ApiNewsArticle> {
    using R = ApiNewsArticle;
    static constexpr std::string_view name = "ApiNewsArticle";
    // timestamp is not defaulted and comes after summary, url and author. An array can therefore
    // end early only by dropping _has_content, so the marks on the three texts matter for absent
    // keys in the object form.
    static constexpr auto fields = std::array{
        field<&R::article_id>("article_id"),
        field<&R::source>("source"),
        field<&R::symbols>("symbols"),
        field<&R::headline>("headline"),
        field<&R::summary>("summary", defaulted),
        field<&R::url>("url", defaulted),
        field<&R::author>("author", defaulted),
        field<&R::timestamp>("timestamp"),
        field<&R::_has_content>("_has_content", defaulted),
    };
};

template <>
struct Record<ArticleWithContent> {
    using R = ArticleWithContent;
    static constexpr std::string_view name = "ArticleWithContent";
    // No field is defaulted, so the array form carries all ten values. The key is has_content
    // here, without the underscore that ApiNewsArticle uses.
    static constexpr auto fields = std::array{
        field<&R::article_id>("article_id"),
        field<&R::source>("source"),
        field<&R::symbols>("symbols"),
        field<&R::headline>("headline"),
        field<&R::summary>("summary"),
        field<&R::content>("content"),
        field<&R::url>("url"),
        field<&R::author>("author"),
        field<&R::timestamp>("timestamp"),
        field<&R::has_content>("has_content"),
    };
};

}  // namespace tallyvane::json

namespace tallyvane {

// The Reader overloads parse straight from text. The Value overloads read a parsed value and put
// any failure text in err.
bool json_read(json::Reader& r, RecentAlertApiResponse& out) { return json::read_record(r, out); }
bool json_read(const json::Value& v, RecentAlertApiResponse& out, std::string& err) {
    return json::read_record(v, out, err);
}
void json_write(json::Writer& w, const RecentAlertApiResponse& row) { json::write_record(w, row); }

bool json_read(json::Reader& r, ApiNewsArticle& out) { return json::read_record(r, out); }
bool json_read(const json::Value& v, ApiNewsArticle& out, std::string& err) { return json::read_record(v, out, err); }
void json_write(json::Writer& w, const ApiNewsArticle& row) { json::write_record(w, row); }

bool json_read(json::Reader& r, ArticleWithContent& out) { return json::read_record(r, out); }
bool json_read(const json::Value& v, ArticleWithContent& out, std::string& err) {
    return json::read_record(v, out, err);
}
void json_write(json::Writer& w, const ArticleWithContent& row) { json::write_record(w, row); }

std::string ArticleWithContent::serialize() const { return json::to_text(*this); }

// The list is read as a whole, so the first row that fails ends the read, and only the error comes
// back, not a partial list.
Result<std::vector<RecentAlertApiResponse>> read_recent_alerts_body(std::string_view body) {
    return json::from_text<std::vector<RecentAlertApiResponse>>(body);
}

Result<std::vector<ApiNewsArticle>> read_news_list_body(std::string_view body) {
    return json::from_text<std::vector<ApiNewsArticle>>(body);
}

// Reads one article object, not a list.
Result<ArticleWithContent> read_article_body(std::string_view body) {
    return json::from_text<ArticleWithContent>(body);
}

}  // namespace tallyvane
