// The user settings record: how to reach the server, how the alert feed
// filters and caps live alerts, and the page's remembered display state.
// It persists in "settings.json" in the application's configuration
// directory, except for the API key, which lives in the secret store
// (app/settings/secret_store.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings/server_addresses.hpp"
#include "types/result.hpp"

namespace tallyvane {

namespace json {
class Reader;
class Value;
class Writer;
}  // namespace json

std::string default_float_color_scheme();
std::string default_volume_color_scheme();
std::string default_alert_sound();
std::string default_protocol();
std::string default_quic_url();

// The fields in their JSON key order. A default-constructed record holds the
// built-in settings: the value of every key that a JSON object leaves out,
// with "C", 1000 and true for the three keys that an object must carry.
struct RuntimeSettings {
    std::string websocket_url;           // address of older files, read only by the migration
    std::optional<std::string> api_key;  // never written to the file
    std::string min_tier = "C";
    std::uint64_t max_alerts = 1000;
    bool audio_alerts = true;
    bool show_hod_break = true;
    bool show_lod_break = true;
    bool show_volume_accel = true;
    bool show_top_reversal = true;
    bool show_bottom_reversal = true;
    bool show_squeeze = true;
    bool show_micro_squeeze = true;
    bool show_open_momentum = true;
    bool show_tier_a = true;
    bool show_tier_b = true;
    bool show_tier_c = true;
    std::string float_color_scheme = default_float_color_scheme();
    std::string volume_color_scheme = default_volume_color_scheme();
    std::string alert_sound = default_alert_sound();
    std::uint8_t sound_volume = 30;
    std::optional<std::string> api_url;  // none: the built-in base URL
    std::optional<std::uint32_t> bottom_panes_height;
    std::optional<float> pattern_pane_ratio;
    bool filter_news_by_symbol = true;
    bool filter_patterns_by_symbol = true;
    std::int64_t max_float_filter = 0;
    std::int64_t startup_alerts_limit = 50;
    std::int64_t startup_news_limit = 20;
    std::string protocol = default_protocol();  // exactly "quic" selects QUIC
    std::string quic_url = default_quic_url();

    bool operator==(const RuntimeSettings&) const = default;

    // The built-in settings taken when no usable settings file exists.
    static RuntimeSettings built_in() { return RuntimeSettings{}; }

    // api_url when present (an empty text included), else built_in_api_url().
    std::string api_url_or_default() const;

    // Path of "settings.json": the "tallyvane-gui" directory in
    // $XDG_CONFIG_HOME when that is absolute, else in ~/.config. The home
    // directory is $HOME when set and non-empty, else the user database's
    // entry; with no home directory there is no path. Read from the
    // environment at each call.
    static std::optional<std::filesystem::path> settings_path();

    // The saved settings, or none when there are none usable. Never fails.
    // Migrates an older file's websocket_url into api_url, bounds the
    // integers the page cannot carry (bound_integers_for_page), moves a key
    // found in the file into the secret store, and takes api_key from the
    // secret store. A key found in the file that the store does not take
    // stays in the file (see save()) and is the loaded record's key.
    static std::optional<RuntimeSettings> load();

    // Writes the settings (websocket_url empty, api_key none) to
    // settings_path() in the indented form, replacing the old file in one
    // step and creating the directory as needed; logs
    // "Settings saved to \"<path>\"". The error is the first failure's text.
    // The one key ever written is the key of an older file that the secret
    // store refused at load, while this record still carries it and until
    // key_left_file() is called: the file is that key's only copy.
    Result<void> save() const;

    // The key of an older file that load() left in the file is in the
    // secret store now, or the user removed it: from now on save() writes
    // no key. True when a key was kept until now (the file may still hold
    // it until the next save).
    static bool key_left_file();

    // Whether save() writes this key into the file (see above).
    static bool file_keeps_key(const std::optional<std::string>& key);

    // Reads a record from JSON text (object or array form); only white space
    // may follow the value. The error text carries the reader's position.
    // Keys may come in any order; an unknown key is skipped; a missing key
    // takes its value from a default-built record, except min_tier,
    // max_alerts and audio_alerts, which must be present.
    static Result<RuntimeSettings> from_json_text(std::string_view text);

    // The same from a parsed value (the "settings" argument of a command);
    // the error text has no position.
    static Result<RuntimeSettings> from_json_value(const json::Value& value);

    // All 30 keys in field order, without white space (the form the page
    // receives; api_key included).
    std::string to_json() const;

    // The file form: "{", one key per line indented by two spaces with ": "
    // between key and value, and "}" on its own line with no line break after.
    std::string to_json_indented() const;

    // Sets api_url from an older file's websocket_url when api_url is none
    // and websocket_url is not empty, and logs the migration.
    void migrate();

    // The page's numbers are doubles, exact up to 2^53 - 1 only: max_alerts
    // is bounded to kPageIntegerMax, the three signed integers to
    // -kPageIntegerMax..kPageIntegerMax, so that the page shows and sends
    // back exactly what the record holds (load() does this).
    static constexpr std::int64_t kPageIntegerMax = (std::int64_t{1} << 53) - 1;
    void bound_integers_for_page();
};

// The record's JSON hooks, so that json::from_text / from_value / to_text /
// to_pretty_text / write work on RuntimeSettings (types/json/json_convert.hpp).
bool json_read(json::Reader& reader, RuntimeSettings& out);
bool json_read(const json::Value& value, RuntimeSettings& out, std::string& error);
void json_write(json::Writer& writer, const RuntimeSettings& settings);

}  // namespace tallyvane
