// The JSON field table of the settings record.
#include "app/settings/settings.hpp"
#include "types/json.hpp"

namespace tallyvane {

using json::defaulted;

// Specializing json::Record lets the generic read_record and write_record walk the settings: the
// order of this array sets the positions of the array form and the key order of both to_json and
// the file. Entries without defaulted are required, so an object lacking min_tier, max_alerts or
// audio_alerts fails to read, while any other missing key keeps the default-built value.
template <>
struct json::Record<RuntimeSettings> {
    static constexpr std::string_view name = "RuntimeSettings";
    // Every key but the three required ones may be left out (also at the
    // end of the array form) and then takes the default-built record's value.
    static constexpr auto fields = std::array{
        json::field<&RuntimeSettings::websocket_url>("websocket_url", defaulted),
        json::field<&RuntimeSettings::api_key>("api_key", defaulted),
        json::field<&RuntimeSettings::min_tier>("min_tier"),
        json::field<&RuntimeSettings::max_alerts, json::Usize>("max_alerts"),
        json::field<&RuntimeSettings::audio_alerts>("audio_alerts"),
        json::field<&RuntimeSettings::show_hod_break>("show_hod_break", defaulted),
        json::field<&RuntimeSettings::show_lod_break>("show_lod_break", defaulted),
        json::field<&RuntimeSettings::show_volume_accel>("show_volume_accel", defaulted),
        json::field<&RuntimeSettings::show_top_reversal>("show_top_reversal", defaulted),
        json::field<&RuntimeSettings::show_bottom_reversal>("show_bottom_reversal", defaulted),
        json::field<&RuntimeSettings::show_squeeze>("show_squeeze", defaulted),
        json::field<&RuntimeSettings::show_micro_squeeze>("show_micro_squeeze", defaulted),
        json::field<&RuntimeSettings::show_open_momentum>("show_open_momentum", defaulted),
        json::field<&RuntimeSettings::show_tier_a>("show_tier_a", defaulted),
        json::field<&RuntimeSettings::show_tier_b>("show_tier_b", defaulted),
        json::field<&RuntimeSettings::show_tier_c>("show_tier_c", defaulted),
        json::field<&RuntimeSettings::float_color_scheme>("float_color_scheme", defaulted),
        json::field<&RuntimeSettings::volume_color_scheme>("volume_color_scheme", defaulted),
        json::field<&RuntimeSettings::alert_sound>("alert_sound", defaulted),
        json::field<&RuntimeSettings::sound_volume>("sound_volume", defaulted),
        json::field<&RuntimeSettings::api_url>("api_url", defaulted),
        json::field<&RuntimeSettings::bottom_panes_height>("bottom_panes_height", defaulted),
        json::field<&RuntimeSettings::pattern_pane_ratio>("pattern_pane_ratio", defaulted),
        json::field<&RuntimeSettings::filter_news_by_symbol>("filter_news_by_symbol", defaulted),
        json::field<&RuntimeSettings::filter_patterns_by_symbol>("filter_patterns_by_symbol", defaulted),
        json::field<&RuntimeSettings::max_float_filter>("max_float_filter", defaulted),
        json::field<&RuntimeSettings::startup_alerts_limit>("startup_alerts_limit", defaulted),
        json::field<&RuntimeSettings::startup_news_limit>("startup_news_limit", defaulted),
        json::field<&RuntimeSettings::protocol>("protocol", defaulted),
        json::field<&RuntimeSettings::quic_url>("quic_url", defaulted),
    };
};

// Pins the table at 30 entries, the count that to_json's description promises; adding or removing
// an entry breaks the build until this number changes. It does not check that every
// RuntimeSettings member has an entry.
static_assert(json::Record<RuntimeSettings>::fields.size() == 30);

// Hook for reading from text; from_json_text reaches it through json::from_text, and the reader's
// position goes into the error text.
bool json_read(json::Reader& reader, RuntimeSettings& out) { return json::read_record(reader, out); }

// Hook for an already parsed value, as from a command argument; the failure text lands in error
// and carries no position.
bool json_read(const json::Value& value, RuntimeSettings& out, std::string& error) {
    return json::read_record(value, out, error);
}

// Both to_json and the indented file form come through this hook, so they write the same keys in
// table order.
void json_write(json::Writer& writer, const RuntimeSettings& settings) { json::write_record(writer, settings); }

Result<RuntimeSettings> RuntimeSettings::from_json_text(std::string_view text) {
    return json::from_text<RuntimeSettings>(text);
}

Result<RuntimeSettings> RuntimeSettings::from_json_value(const json::Value& value) {
    return json::from_value<RuntimeSettings>(value);
}

// Compact form sent to the page, api_key included, unlike save, which writes the indented form
// with the key removed.
std::string RuntimeSettings::to_json() const { return json::to_text(*this); }

std::string RuntimeSettings::to_json_indented() const { return json::to_pretty_text(*this); }

}  // namespace tallyvane
