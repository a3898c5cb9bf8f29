/*
 * Ties the two feed messages to the generic JSON record code. Each Record specialization gives the
 * type's name and lists its fields, and read_record, write_record, to_text, from_text and
 * from_value all work from that list. The json_read/json_write hooks and the serialize/deserialize
 * members below only forward to those templates, so the field lists alone decide what is accepted
 * and what is written.
 */
#include "types/feed_messages.hpp"

#include "types/json.hpp"

namespace tallyvane::json {

// `defaulted` marks the values that may also be left off at the end of the
// array form; the other optional fields must stand there (null for none).
template <>
struct Record<NewsArticleMessage> {
    static constexpr std::string_view name = "NewsArticleMessage";
    // The order of this list is the order of the positions in the array form, so inserting or
    // reordering entries shifts those positions. symbols is defaulted although it is not optional;
    // when it is left off it reads as an empty list.
    static constexpr auto fields = std::array{
        field<&NewsArticleMessage::article_id>("article_id"),
        field<&NewsArticleMessage::source>("source"),
        field<&NewsArticleMessage::symbols>("symbols", defaulted),
        field<&NewsArticleMessage::headline>("headline"),
        field<&NewsArticleMessage::summary>("summary", defaulted),
        field<&NewsArticleMessage::url>("url", defaulted),
        field<&NewsArticleMessage::author>("author", defaulted),
        field<&NewsArticleMessage::timestamp>("timestamp"),
        field<&NewsArticleMessage::created_at>("created_at", defaulted),
    };
};

template <>
struct Record<PatternAlertMessage> {
    static constexpr std::string_view name = "PatternAlertMessage";
    // Here only timeframe and notes are defaulted. stop_loss and target are optional but must
    // still stand in the array form, as null when they have no value.
    static constexpr auto fields = std::array{
        field<&PatternAlertMessage::symbol>("symbol"),
        field<&PatternAlertMessage::pattern_type>("pattern_type"),
        field<&PatternAlertMessage::direction>("direction"),
        field<&PatternAlertMessage::entry_price>("entry_price"),
        field<&PatternAlertMessage::stop_loss>("stop_loss"),
        field<&PatternAlertMessage::target>("target"),
        field<&PatternAlertMessage::tier>("tier"),
        field<&PatternAlertMessage::confidence>("confidence"),
        field<&PatternAlertMessage::timestamp>("timestamp"),
        field<&PatternAlertMessage::timeframe>("timeframe", defaulted),
        field<&PatternAlertMessage::notes>("notes", defaulted),
    };
};

}  // namespace tallyvane::json

namespace tallyvane {

// The Reader overloads report failure through the reader's own error, while the Value overloads
// fill err instead.
bool json_read(json::Reader& r, NewsArticleMessage& out) { return json::read_record(r, out); }
bool json_read(const json::Value& v, NewsArticleMessage& out, std::string& err) {
    return json::read_record(v, out, err);
}
void json_write(json::Writer& w, const NewsArticleMessage& m) { json::write_record(w, m); }

bool json_read(json::Reader& r, PatternAlertMessage& out) { return json::read_record(r, out); }
bool json_read(const json::Value& v, PatternAlertMessage& out, std::string& err) {
    return json::read_record(v, out, err);
}
void json_write(json::Writer& w, const PatternAlertMessage& m) { json::write_record(w, m); }

std::string NewsArticleMessage::serialize() const { return json::to_text(*this); }
// From text, parsing and mapping happen in one pass; the Value overload below only maps an already
// parsed tree.
Result<NewsArticleMessage> NewsArticleMessage::deserialize(std::string_view text) {
    return json::from_text<NewsArticleMessage>(text);
}
Result<NewsArticleMessage> NewsArticleMessage::deserialize(const json::Value& value) {
    return json::from_value<NewsArticleMessage>(value);
}

std::string PatternAlertMessage::serialize() const { return json::to_text(*this); }
Result<PatternAlertMessage> PatternAlertMessage::deserialize(std::string_view text) {
    return json::from_text<PatternAlertMessage>(text);
}
Result<PatternAlertMessage> PatternAlertMessage::deserialize(const json::Value& value) {
    return json::from_value<PatternAlertMessage>(value);
}

}  // namespace tallyvane
