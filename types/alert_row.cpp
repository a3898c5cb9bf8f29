/*
 * Binds every AlertRow member to its JSON key in one compile-time field table, which
 * json::read_record, json::read_record_members and json::write_record walk for all the readers and
 * writers here. The deserialize overloads build the row in place and turn any failure into an
 * error text; reading from text also requires the whole input to be consumed. The deserialize
 * overloads and json_read from a Reader hold a LocalZoneHold while reading, so the row's local
 * date-times share one zone lookup.
 */
#include "types/alert_row.hpp"

#include "types/json.hpp"

namespace tallyvane::json {

template <>
struct Record<AlertRow> {
    static constexpr std::string_view name = "AlertRow";
    // Entries follow the member declaration order, which is the key order of written objects;
    // omit_empty and omit_none leave a key out of the output when its list is empty or its
    // optional holds nothing, as the member comments state.
    static constexpr auto fields = std::array{
        field<&AlertRow::timestamp, LocalTime>("timestamp"),
        field<&AlertRow::bar_timestamp, LocalTime>("bar_timestamp"),
        field<&AlertRow::symbol>("symbol"),
        field<&AlertRow::alert_type>("alert_type"),
        field<&AlertRow::alert_type_code>("alert_type_code"),
        field<&AlertRow::alert_type_display>("alert_type_display"),
        field<&AlertRow::price>("price"),
        field<&AlertRow::move_amount>("move_amount"),
        field<&AlertRow::move_percent>("move_percent"),
        field<&AlertRow::volume>("volume"),
        field<&AlertRow::volume_display>("volume_display"),
        field<&AlertRow::volume_ratio>("volume_ratio"),
        field<&AlertRow::tier>("tier"),
        field<&AlertRow::tier_display>("tier_display"),
        field<&AlertRow::details>("details"),
        field<&AlertRow::country>("country"),
        field<&AlertRow::float_display>("float_display"),
        field<&AlertRow::float_shares>("float_shares"),
        field<&AlertRow::short_percent>("short_percent"),
        field<&AlertRow::reverse_split_date, UtcTime>("reverse_split_date"),
        field<&AlertRow::market_cap_display>("market_cap_display"),
        field<&AlertRow::company_name>("company_name"),
        field<&AlertRow::sector>("sector"),
        field<&AlertRow::industry>("industry"),
        field<&AlertRow::data_source>("data_source"),
        field<&AlertRow::recommendation>("recommendation"),
        field<&AlertRow::confidence_score>("confidence_score"),
        field<&AlertRow::historical_win_rate>("historical_win_rate"),
        field<&AlertRow::sample_size>("sample_size"),
        field<&AlertRow::reasoning>("reasoning"),
        field<&AlertRow::reversal_signals>("reversal_signals", defaulted | omit_empty),
        field<&AlertRow::breaking_news_keywords>("breaking_news_keywords", defaulted | omit_empty),
        field<&AlertRow::has_breaking_news>("has_breaking_news", defaulted),
        field<&AlertRow::news_sentiment>("news_sentiment", omit_none),
        field<&AlertRow::latest_news_ts>("latest_news_ts", omit_none),
        field<&AlertRow::news_headline>("news_headline", omit_none),
        field<&AlertRow::subscription_type>("subscription_type", omit_none),
        field<&AlertRow::break_count>("break_count", omit_none),
        field<&AlertRow::acceleration_ratio>("acceleration_ratio", omit_none),
        field<&AlertRow::break_velocity>("break_velocity", omit_none),
        field<&AlertRow::move_from_close>("move_from_close", omit_none),
    };
};

}  // namespace tallyvane::json

namespace tallyvane {

// A field table with more or fewer than 41 entries stops the build; 41 is the number of AlertRow
// members, so a new member needs both an entry above and a new count here.
static_assert(json::Record<AlertRow>::fields.size() == 41);

// Reading a row changes no environment and runs no other code, so its local
// date-times look the zone up once (see LocalZoneHold).
bool json_read(json::Reader& r, AlertRow& out) {
    const LocalZoneHold zone;
    return json::read_record(r, out);
}

// No LocalZoneHold here, unlike json_read from a Reader; a hold the caller already keeps on this
// thread still applies.
bool json_read(const json::Value& v, AlertRow& out, std::string& err) { return json::read_record(v, out, err); }

bool json_read_members(std::span<const json::Member> members, AlertRow& out, std::string& err) {
    return json::read_record_members(members, out, err);
}

void json_write(json::Writer& w, const AlertRow& row) { json::write_record(w, row); }

std::string AlertRow::serialize() const {
    // Room for a row as long as the longest one this thread wrote so far
    // (within reason), so the text is not moved while it grows.
    thread_local size_t room = 2048;
    std::string out;
    out.reserve(room);
    json::Writer w(out);
    json::write_record(w, *this);
    // Room grows only after a row outran it, and only for rows up to 65536 bytes: a 3000-byte row
    // sets room to 3000 + 750 = 3750, while a 70000-byte row leaves room as it was, so one huge
    // row does not enlarge every later reservation.
    if (out.size() > room && out.size() <= 65536) room = out.size() + out.size() / 4;
    return out;
}

void AlertRow::serialize(json::Writer& w) const { json::write_record(w, *this); }

Result<AlertRow> AlertRow::deserialize(std::string_view text) {
    const LocalZoneHold zone;
    json::Reader r(text);
    // Read straight into the result's row, built in place, and return that
    // one object (a single named result), so the row is never moved.
    Result<AlertRow> result{std::in_place};
    // A failure in the row or in text after it replaces the built row with the reader's error;
    // r.finish() runs only when the row itself was read.
    if (!json::read_record(r, result.value()) || !r.finish()) result = make_error(r.take_error());
    return result;
}

Result<AlertRow> AlertRow::deserialize(const json::Value& value) {
    // Any value that is not an object fails here with the invalid-type text naming struct
    // AlertRow.
    if (!value.is_object()) return make_error(json::invalid_type_text(value, "struct AlertRow"));
    return deserialize(std::span<const json::Member>(value.as_object()));
}

Result<AlertRow> AlertRow::deserialize(std::span<const json::Member> members) {
    const LocalZoneHold zone;
    Result<AlertRow> result{std::in_place};
    std::string err;
    // read_record_members fills err on failure, and its text is moved into the error that replaces
    // the partly read row.
    if (!json::read_record_members(members, result.value(), err)) result = make_error(std::move(err));
    return result;
}

}  // namespace tallyvane
