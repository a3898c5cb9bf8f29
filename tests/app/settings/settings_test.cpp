// The settings record's JSON forms, the place of "settings.json", loading
// (migration, key moved into the secret store) and saving.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/feeds/alert_cache.hpp"
#include "app/settings/secret_store.hpp"
#include "app/settings/settings.hpp"
#include "tests/support/keyring.hpp"
#include "types/json.hpp"
#include "tests/support/test_env.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;

// Tests RuntimeSettings from outside: reading JSON text or an already parsed value into the record
// (object or positional array, defaults for missing keys, exact error texts), the compact and
// indented writer forms, where settings_path puts the file, and how save and load treat the file
// on disk. The SettingsFile fixture gives each test its own HOME and XDG_CONFIG_HOME inside a
// temporary directory, so save and load meet only that test's settings.json. SettingsWithKeyring
// adds a secret store for the API key. Saves are checked for whole-file replacement that keeps the
// old file on failure, writes through links, 0600 modes, the .bak of a refused file and file size
// limits. Loads are checked for refusal warnings, URL migration, integer bounds and moving a key
// out of the file. kHost feeds the expected quic_url default.
const std::string kHost = TALLYVANE_SERVER_HOST;
// Service name under which the keyring tests look for the stored key.
const std::string kService(kKeyringService);

// Takes the home directory from the user database for the real user id, ignoring HOME; gives ""
// when there is no entry or it has no directory.
std::string passwd_home() {
    struct passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// A configuration directory of its own for each test.
class SettingsFile : public ::testing::Test {
protected:
    // Members are built in declaration order, so dir exists before home, xdg and file use its
    // path.
    test::TempDir dir;
    test::ScopedEnv home{"HOME", dir.path().c_str()};
    // An absolute XDG_CONFIG_HOME, so by the rules in ConfigDirectoryRules the settings go under
    // dir/cfg rather than HOME/.config.
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "cfg").c_str()};
    // The path settings_path gives under these two variables. Neither cfg nor tallyvane-gui exists
    // until a test or a save makes them.
    fs::path file = dir.path() / "cfg" / "tallyvane-gui" / "settings.json";
};

// Only the three keys the reader requires (ReaderErrorTexts shows each one missing as an error);
// every other field takes its built-in value.
const char* const kMinimal = R"({"min_tier": "A", "max_alerts": 500, "audio_alerts": false})";

// The exact bytes a save writes for the built-in settings: two-space indent, ": " after each key,
// keys in field order, api_key null, and no newline after the closing brace. The quic_url default
// is built from kHost.
std::string built_in_file_text() {
    return "{\n"
           "  \"websocket_url\": \"\",\n"
           "  \"api_key\": null,\n"
           "  \"min_tier\": \"C\",\n"
           "  \"max_alerts\": 1000,\n"
           "  \"audio_alerts\": true,\n"
           "  \"show_hod_break\": true,\n"
           "  \"show_lod_break\": true,\n"
           "  \"show_volume_accel\": true,\n"
           "  \"show_top_reversal\": true,\n"
           "  \"show_bottom_reversal\": true,\n"
           "  \"show_squeeze\": true,\n"
           "  \"show_micro_squeeze\": true,\n"
           "  \"show_open_momentum\": true,\n"
           "  \"show_tier_a\": true,\n"
           "  \"show_tier_b\": true,\n"
           "  \"show_tier_c\": true,\n"
           "  \"float_color_scheme\": \"green-cyan-red\",\n"
           "  \"volume_color_scheme\": \"orange-magenta\",\n"
           "  \"alert_sound\": \"beep\",\n"
           "  \"sound_volume\": 30,\n"
           "  \"api_url\": null,\n"
           "  \"bottom_panes_height\": null,\n"
           "  \"pattern_pane_ratio\": null,\n"
           "  \"filter_news_by_symbol\": true,\n"
           "  \"filter_patterns_by_symbol\": true,\n"
           "  \"max_float_filter\": 0,\n"
           "  \"startup_alerts_limit\": 50,\n"
           "  \"startup_news_limit\": 20,\n"
           "  \"protocol\": \"ws\",\n"
           "  \"quic_url\": \"quic://" +
           kHost +
           ":4433\"\n"
           "}";
}

// ---------------------------------------------------------------- record

TEST(SettingsRecord, MissingKeysTakeTheirValues) {
    auto r = RuntimeSettings::from_json_text(kMinimal);
    ASSERT_TRUE(r.ok()) << r.error();
    RuntimeSettings expected;  // the built-in settings but for the three required keys
    expected.min_tier = "A";
    expected.max_alerts = 500;
    expected.audio_alerts = false;
    EXPECT_EQ(*r, expected);
    // The field-by-field checks pin each default by name, so a changed default fails here visibly
    // rather than only as an unequal record.
    EXPECT_EQ(r->websocket_url, "");
    EXPECT_EQ(r->api_key, std::nullopt);
    EXPECT_EQ(r->api_url, std::nullopt);
    EXPECT_EQ(r->bottom_panes_height, std::nullopt);
    EXPECT_EQ(r->pattern_pane_ratio, std::nullopt);
    EXPECT_TRUE(r->show_hod_break && r->show_lod_break && r->show_volume_accel && r->show_top_reversal &&
                r->show_bottom_reversal && r->show_squeeze && r->show_micro_squeeze && r->show_open_momentum &&
                r->show_tier_a && r->show_tier_b && r->show_tier_c && r->filter_news_by_symbol &&
                r->filter_patterns_by_symbol);
    EXPECT_EQ(r->float_color_scheme, "green-cyan-red");
    EXPECT_EQ(r->volume_color_scheme, "orange-magenta");
    EXPECT_EQ(r->alert_sound, "beep");
    EXPECT_EQ(r->sound_volume, 30);
    EXPECT_EQ(r->max_float_filter, 0);
    EXPECT_EQ(r->startup_alerts_limit, 50);
    EXPECT_EQ(r->startup_news_limit, 20);
    EXPECT_EQ(r->protocol, "ws");
    EXPECT_EQ(r->quic_url, "quic://" + kHost + ":4433");

    // built_in() holds the values the three required keys take when nothing was read: tier C, 1000
    // alerts, audio on, the same as built_in_file_text.
    const RuntimeSettings b = RuntimeSettings::built_in();
    EXPECT_EQ(b.min_tier, "C");
    EXPECT_EQ(b.max_alerts, 1000u);
    EXPECT_TRUE(b.audio_alerts);
}

// Object members after the three required keys, and what the record holds then.
TEST(SettingsRecord, ValuesAreKeptAsGiven) {
    // Puts the three required keys and a comma first, so each case's members continue the same
    // object and the record reads only if those members are accepted.
    auto read = [](const std::string& members) {
        return RuntimeSettings::from_json_text(R"({"min_tier":"C","max_alerts":1,"audio_alerts":true,)" + members +
                                               "}");
    };
    struct Case {
        const char* members;
        std::function<bool(const RuntimeSettings&)> holds;
    } cases[] = {
        {R"("max_float_filter": -5)", [](auto& s) { return s.max_float_filter == -5; }},
        {R"("api_url": "")", [](auto& s) { return s.api_url == std::optional<std::string>(""); }},
        {R"("api_url": null)", [](auto& s) { return !s.api_url; }},
        {R"("api_key": "k", "api_url": "http://h:1/")",
         [](auto& s) { return s.api_key == std::optional<std::string>("k") && s.api_url == "http://h:1/"; }},
        {R"("protocol": "QUIC")", [](auto& s) { return s.protocol == "QUIC"; }},
        {R"("theme": {"nested": [1, {"x": null}]}, "sound_volume": 255)",
         [](auto& s) { return s.sound_volume == 255; }},
        {R"("pattern_pane_ratio": 1e39)",
         [](auto& s) {
             // 1e39 is beyond the largest float (about 3.4e38), so the f32 field reads it as an
             // infinity of the same sign instead of failing.
             return s.pattern_pane_ratio && std::isinf(*s.pattern_pane_ratio) && *s.pattern_pane_ratio > 0;
         }},
        {R"("pattern_pane_ratio": -1e39)",
         [](auto& s) {
             return s.pattern_pane_ratio && std::isinf(*s.pattern_pane_ratio) && *s.pattern_pane_ratio < 0;
         }},
        {R"("pattern_pane_ratio": 0.35)", [](auto& s) { return s.pattern_pane_ratio == 0.35f; }},
        {R"("pattern_pane_ratio": 2)", [](auto& s) { return s.pattern_pane_ratio == 2.0f; }},
        {R"("bottom_panes_height": 4294967295)", [](auto& s) { return s.bottom_panes_height == 4294967295u; }},
        {R"("startup_news_limit": -9223372036854775808, "startup_alerts_limit": 9223372036854775807)",
         [](auto& s) { return s.startup_news_limit == INT64_MIN && s.startup_alerts_limit == INT64_MAX; }},
    };
    for (const auto& c : cases) {
        auto r = read(c.members);
        ASSERT_TRUE(r.ok()) << c.members << ": " << r.error();
        EXPECT_TRUE(c.holds(*r)) << c.members;
    }
    // Zero is accepted for max_alerts; nothing rejects it.
    auto zero = RuntimeSettings::from_json_text(R"({"min_tier":"C","max_alerts":0,"audio_alerts":true})");
    ASSERT_TRUE(zero.ok());
    EXPECT_EQ(zero->max_alerts, 0u);
    // 18446744073709551615 is the largest 64-bit unsigned value; one more fails as expected usize
    // in ReaderErrorTexts.
    auto top =
        RuntimeSettings::from_json_text(R"({"min_tier":"C","max_alerts":18446744073709551615,"audio_alerts":true})");
    ASSERT_TRUE(top.ok());
    EXPECT_EQ(top->max_alerts, UINT64_MAX);
}

TEST(SettingsRecord, ReaderErrorTexts) {
    // The three required keys ending in a comma, so appended members close the object and any
    // error comes from them.
    const std::string head = R"({"min_tier":"C","max_alerts":1,"audio_alerts":true,)";
    // In the duplicate cases an unknown key repeated first (theme) raises nothing; only a repeated
    // known field is named. Array cases with fewer than five elements fail on length, and with
    // five a number where min_tier belongs fails on type.
    struct Case {
        std::string text;
        std::string message;  // the reader's text before " at line L column C"
    } cases[] = {
        {"{}", "missing field `min_tier`"},
        {R"({"min_tier":"C","audio_alerts":true})", "missing field `max_alerts`"},
        {R"({"min_tier":"C","max_alerts":5})", "missing field `audio_alerts`"},
        {R"({"max_alerts":5,"audio_alerts":true})", "missing field `min_tier`"},
        {R"({"min_tier":"C","min_tier":"A","max_alerts":1,"audio_alerts":true})", "duplicate field `min_tier`"},
        {head + R"("theme":1,"theme":2,"show_squeeze":true,"show_squeeze":true})", "duplicate field `show_squeeze`"},
        {head + R"("sound_volume": 256})", "invalid value: integer `256`, expected u8"},
        {head + R"("sound_volume": -1})", "invalid value: integer `-1`, expected u8"},
        {R"({"min_tier":"C","max_alerts":-1,"audio_alerts":true})", "invalid value: integer `-1`, expected usize"},
        {R"({"min_tier":"C","max_alerts":1.5,"audio_alerts":true})",
         "invalid type: floating point `1.5`, expected usize"},
        {R"({"min_tier":"C","max_alerts":"5","audio_alerts":true})", "invalid type: string \"5\", expected usize"},
        {head + R"("show_squeeze": null})", "invalid type: null, expected a boolean"},
        {head + R"("show_squeeze": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"min_tier":null,"max_alerts":1,"audio_alerts":true})", "invalid type: null, expected a string"},
        {head + R"("protocol": 7})", "invalid type: integer `7`, expected a string"},
        {head + R"("bottom_panes_height": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {head + R"("max_float_filter": 9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {head + R"("startup_alerts_limit": 2.0})", "invalid type: floating point `2.0`, expected i64"},
        // integers beyond 64 bits name the received literal
        {R"({"min_tier":"C","max_alerts":18446744073709551616,"audio_alerts":true})",
         "invalid value: integer `18446744073709551616`, expected usize"},
        {R"({"min_tier":"C","max_alerts":-9223372036854775809,"audio_alerts":true})",
         "invalid value: integer `-9223372036854775809`, expected usize"},
        {head + R"("sound_volume": 99999999999999999999})",
         "invalid value: integer `99999999999999999999`, expected u8"},
        {head + R"("bottom_panes_height": 18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected u32"},
        {head + R"("max_float_filter": -9223372036854775809})",
         "invalid value: integer `-9223372036854775809`, expected i64"},
        {head + R"("startup_news_limit": 18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected i64"},
        // a malformed value of an unknown key fails as it would when parsed,
        // but that a comma before a closing bracket leaves the skipper at
        // the bracket where a value or a key is due
        {head + R"("zz": [1,]})", "expected value"},
        {head + R"("zz": {"a":1,}})", "key must be a string"},
        {head + R"("zz": [1 2]})", "expected `,` or `]`"},
        {head + R"("pattern_pane_ratio": "0.5"})", "invalid type: string \"0.5\", expected f32"},
        {R"("settings")", "invalid type: string \"settings\", expected struct RuntimeSettings"},
        {"null", "invalid type: null, expected struct RuntimeSettings"},
        {"5", "invalid type: integer `5`, expected struct RuntimeSettings"},
        {"[]", "invalid length 2, expected struct RuntimeSettings with 30 elements"},
        {R"([""])", "invalid length 2, expected struct RuntimeSettings with 30 elements"},
        {R"(["", null])", "invalid length 2, expected struct RuntimeSettings with 30 elements"},
        {R"(["", null, "C"])", "invalid length 3, expected struct RuntimeSettings with 30 elements"},
        {R"(["", null, "C", 1])", "invalid length 4, expected struct RuntimeSettings with 30 elements"},
        {R"(["", null, 5, 1, true])", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = RuntimeSettings::from_json_text(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().substr(0, c.message.size()), c.message) << c.text << "\n  got: " << r.error();
        EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
    }
    // Only white space may follow the value.
    EXPECT_TRUE(RuntimeSettings::from_json_text(std::string(kMinimal) + " \n\t").ok());
    // A second value after the first, even an empty object, fails as trailing characters; matching
    // with rfind at 0 leaves the column free.
    auto second = RuntimeSettings::from_json_text(std::string(kMinimal) + " {}");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().rfind("trailing characters at line 1 column ", 0), 0u) << second.error();
}

TEST(SettingsRecord, ArrayFormByPosition) {
    // The array form reads fields by position in the writer's key order: websocket_url, api_key,
    // min_tier, max_alerts, audio_alerts. Five elements are enough; the rest take their defaults.
    auto five = RuntimeSettings::from_json_text(R"(["wss://old/api/ws/alerts", "key", "B", 7, false])");
    ASSERT_TRUE(five.ok()) << five.error();
    RuntimeSettings expected;
    expected.websocket_url = "wss://old/api/ws/alerts";
    expected.api_key = "key";
    expected.min_tier = "B";
    expected.max_alerts = 7;
    expected.audio_alerts = false;
    EXPECT_EQ(*five, expected);

    // All 30 positions, as the compact writer would give them as an object.
    RuntimeSettings full = expected;
    // Fields spread across the 30 positions are moved off their defaults, so a shifted position
    // would show as an unequal record.
    full.show_tier_c = false;
    full.sound_volume = 99;
    full.api_url = "http://h.example";
    full.bottom_panes_height = 321;
    full.pattern_pane_ratio = 0.25f;
    full.startup_news_limit = -3;
    full.protocol = "quic";
    full.quic_url = "quic://h.example:1";
    // to_json gives the compact object, whose members the next loop turns into the array.
    auto object = json::Value::parse(full.to_json());
    ASSERT_TRUE(object.ok()) << object.error();
    json::Array values;
    // Taking member values in the order the parsed object holds them gives the positional array;
    // reading it back equal to full shows the writer's key order is the reader's position order.
    for (const auto& m : object->as_object()) values.push_back(m.value);
    // 30 members, the count the length errors name.
    ASSERT_EQ(values.size(), 30u);
    const std::string array_text = json::Value(values).to_string();
    auto thirty = RuntimeSettings::from_json_text(array_text);
    ASSERT_TRUE(thirty.ok()) << thirty.error();
    EXPECT_EQ(*thirty, full);

    // A 31st element, even a null, is one too many and fails.
    values.push_back(json::Value(nullptr));
    auto too_many = RuntimeSettings::from_json_text(json::Value(values).to_string());
    EXPECT_FALSE(too_many.ok());
    // A null in an optional position is none.
    auto with_null = RuntimeSettings::from_json_text(R"(["", null, "C", 1, true, true])");
    ASSERT_TRUE(with_null.ok()) << with_null.error();
    EXPECT_EQ(with_null->api_key, std::nullopt);
}

// The command argument arrives as a parsed value: same rules, texts without position.
TEST(SettingsRecord, ReadFromParsedValue) {
    // Each text is parsed by json::Value::parse first, so every case is valid JSON and any failure
    // comes from the record's own checks; errors are compared whole.
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads
    } cases[] = {
        {R"({"theme": 1, "min_tier": "A", "max_alerts": 500, "audio_alerts": false, "api_url": null})", nullptr},
        {R"({"min_tier": "A", "audio_alerts": false})", "missing field `max_alerts`"},
        {R"({"min_tier": "A", "max_alerts": 1, "audio_alerts": true, "sound_volume": 256})",
         "invalid value: integer `256`, expected u8"},
        {R"({"min_tier": "A", "max_alerts": 1, "audio_alerts": true, "show_squeeze": null})",
         "invalid type: null, expected a boolean"},
        {R"("x")", "invalid type: string \"x\", expected struct RuntimeSettings"},
        {R"({"min_tier": "A", "max_alerts": 18446744073709551616, "audio_alerts": true})",
         "invalid value: integer `18446744073709551616`, expected usize"},
        {R"({"min_tier": "A", "max_alerts": 1, "audio_alerts": true, "startup_alerts_limit": -9223372036854775809})",
         "invalid value: integer `-9223372036854775809`, expected i64"},
        {R"({"min_tier": "A", "max_alerts": 1, "audio_alerts": true, "sound_volume": 1000000000000000000000})",
         "invalid value: integer `1000000000000000000000`, expected u8"},
    };
    // The last cases hold integers past 64 bits, and the errors still give the number with all its
    // digits as written.
    for (const auto& c : cases) {
        auto v = json::Value::parse(c.text);
        ASSERT_TRUE(v.ok()) << v.error();
        auto r = RuntimeSettings::from_json_value(*v);
        if (!c.error) {
            ASSERT_TRUE(r.ok()) << r.error();
            // The one good case has only an unknown key and a null api_url, the default, beyond
            // the three required keys, so it reads to the same record as kMinimal.
            EXPECT_EQ(*r, *RuntimeSettings::from_json_text(kMinimal));
            // The module's generic entry points see the same record.
            EXPECT_EQ(json::to_text(*r), r->to_json());
            // json::from_value must give the same record as from_json_value, as json::to_text
            // gives the same text as to_json.
            EXPECT_EQ(*json::from_value<RuntimeSettings>(*v), *r);
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(SettingsRecord, WriterForms) {
    // A key with a double quote in it, both optional strings set and a negative filter, so
    // escaping and optional fields show in the compact text.
    RuntimeSettings s;
    s.api_key = "k\"ey";
    s.api_url = "https://h.example/";
    s.bottom_panes_height = 240;
    s.max_float_filter = -5;
    // 0.1f is expected as 0.1 and 1.0f as 1.0: the writer prints the shortest text that reads back
    // to the same float, with a decimal point on whole numbers. Infinity and NaN have no JSON
    // number and are written as null.
    struct Ratio {
        float value;
        const char* text;
    } ratios[] = {
        {0.35f, "0.35"},         {0.1f, "0.1"}, {1.0f, "1.0"}, {std::numeric_limits<float>::infinity(), "null"},
        {std::nanf(""), "null"},
    };
    for (const auto& r : ratios) {
        s.pattern_pane_ratio = r.value;
        const std::string compact = s.to_json();
        // The comma after the value pins the ratio as a whole member followed by another, so 0.35
        // cannot be the start of a longer number.
        EXPECT_NE(compact.find(std::string("\"pattern_pane_ratio\":") + r.text + ","), std::string::npos) << compact;
        // Compact form: no space or line break anywhere, not even after colons and commas.
        EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos) << compact;
        // The object starts with websocket_url, api_key and min_tier in that order, with the quote
        // inside the key written escaped.
        EXPECT_EQ(compact.rfind("{\"websocket_url\":\"\",\"api_key\":\"k\\\"ey\",\"min_tier\":\"C\",", 0), 0u)
            << compact;
        // Compact text read back gives the same record, a non-finite ratio as none.
        auto back = RuntimeSettings::from_json_text(compact);
        ASSERT_TRUE(back.ok()) << back.error();
        RuntimeSettings expected = s;
        // A null ratio reads back as none, so for infinity and NaN the expected record drops the
        // ratio.
        if (!std::isfinite(r.value)) expected.pattern_pane_ratio.reset();
        EXPECT_EQ(*back, expected) << r.text;
    }
    // The indented form of the built-in record is the file text byte for byte.
    EXPECT_EQ(RuntimeSettings::built_in().to_json_indented(), built_in_file_text());
}

// ---------------------------------------------------------------- path

TEST(SettingsPath, ConfigDirectoryRules) {
    // The cases with HOME empty or unset expect the user database home, so the test cannot run
    // without one.
    const std::string db_home = passwd_home();
    ASSERT_FALSE(db_home.empty()) << "the current user has no home in the user database";
    struct Case {
        const char* xdg;   // nullptr: unset
        const char* home;  // nullptr: unset
        std::string expected;
    } cases[] = {
        {"/tmp/cfg", "/home/someone", "/tmp/cfg/tallyvane-gui/settings.json"},
        {"/tmp/cfg/", "/home/someone", "/tmp/cfg/tallyvane-gui/settings.json"},
        {"relative/cfg", "/home/someone", "/home/someone/.config/tallyvane-gui/settings.json"},
        {"", "/home/someone", "/home/someone/.config/tallyvane-gui/settings.json"},
        {nullptr, "/home/someone", "/home/someone/.config/tallyvane-gui/settings.json"},
        {nullptr, "", db_home + "/.config/tallyvane-gui/settings.json"},
        {nullptr, nullptr, db_home + "/.config/tallyvane-gui/settings.json"},
        {"/tmp/cfg", "", "/tmp/cfg/tallyvane-gui/settings.json"},
    };
    // The cases show: XDG_CONFIG_HOME is used only when absolute and not empty, with a trailing
    // slash allowed; otherwise HOME/.config; and an empty or unset HOME gives way to the database
    // home. An absolute XDG_CONFIG_HOME wins even with HOME empty.
    for (const auto& c : cases) {
        // Both variables are set anew in each iteration, by objects local to the loop body.
        test::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        test::ScopedEnv home("HOME", c.home);
        auto p = RuntimeSettings::settings_path();
        ASSERT_TRUE(p.has_value());
        // lexically_normal makes the double slash from "/tmp/cfg/" compare equal to the expected
        // single slash.
        EXPECT_EQ(fs::path(*p).lexically_normal(), fs::path(c.expected).lexically_normal())
            << "XDG_CONFIG_HOME=" << (c.xdg ? c.xdg : "<unset>") << " HOME=" << (c.home ? c.home : "<unset>");
    }
}

// With no home directory there is no path and a save creates nothing. Run in
// a child that takes a user id without a user database entry.
TEST(SettingsPath, NoHomeDirectoryMeansNoPathAndNoSave) {
    // The child has to run as a user id with no database entry: root can switch to one, and a user
    // already without an entry needs no switch; anyone else is skipped.
    if (::getuid() != 0 && ::getpwuid(::getuid()) != nullptr)
        GTEST_SKIP() << "needs root to run as a user without a user database entry";
    test::TempDir dir;
    // Forked so that setuid and the changed environment never reach the test process; the child
    // reports only through its exit status.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Searches upward from 54321 for the first id with no database entry.
        uid_t uid = 54321;
        while (::getpwuid(uid)) ++uid;
        // Each failed step exits with its own code from 10 to 13, so a nonzero status tells which
        // one failed; _exit ends the child without running the forked copy of the test program's
        // exit handlers.
        if (::getuid() == 0 && ::setuid(uid) != 0) ::_exit(10);
        ::unsetenv("HOME");
        ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        // With HOME unset and no database home there is no path, even though XDG_CONFIG_HOME is
        // set and absolute.
        if (RuntimeSettings::settings_path()) ::_exit(11);
        ::setenv("HOME", "", 1);
        // An empty HOME counts as no home as well.
        if (RuntimeSettings::settings_path()) ::_exit(12);
        auto saved = RuntimeSettings::built_in().save();
        // With no path to write to, save must fail with exactly this text.
        if (saved.ok() || saved.error() != "Could not determine config directory") ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child's save made nothing under the directory it had set as XDG_CONFIG_HOME.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---------------------------------------------------------------- save

// body's result, with files written meanwhile limited to bytes (a write past
// the limit fails with "File too large").
template <class Body>
auto with_file_size_limit(rlim_t bytes, Body body) {
    // Only the soft limit is lowered; the hard limit stays, so the old soft limit can be put back
    // afterwards without privilege.
    struct rlimit saved_limit {};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    // Ignoring SIGXFSZ turns a write past the limit into an error with the "File too large" text
    // instead of a signal that ends the process.
    auto saved_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved_limit;
    small.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // body runs with the limit in force; its result is returned after the limit and the handler
    // are both restored.
    auto result = body();
    ::setrlimit(RLIMIT_FSIZE, &saved_limit);
    ::signal(SIGXFSZ, saved_handler);
    return result;
}

TEST_F(SettingsFile, SaveWritesTheFileFormAndCreatesTheDirectory) {
    // The application directory does not exist yet, so save must create it.
    ASSERT_FALSE(fs::exists(file.parent_path()));
    test::LogCapture log;
    RuntimeSettings s;
    // api_key and websocket_url hold values that must not reach the file.
    s.api_key = "never-in-the-file";
    s.websocket_url = "wss://old.example/api/ws/alerts";
    ASSERT_TRUE(s.save().ok());
    // The file equals the built-in text although the record has a key and a websocket_url: the
    // save writes api_key as null and websocket_url as empty.
    EXPECT_EQ(test::read_file(file), built_in_file_text());
    const auto lines = log.matching("Settings saved to ");
    ASSERT_EQ(lines.size(), 1u) << log.joined();
    // The log line gives the path in double quotes.
    EXPECT_NE(lines[0].find(" INFO tallyvane_gui: Settings saved to \"" + file.string() + "\""), std::string::npos)
        << lines[0];
    EXPECT_EQ(log.joined().find("never-in-the-file"), std::string::npos);
    // The record in memory is not touched.
    EXPECT_EQ(s.api_key, std::optional<std::string>("never-in-the-file"));

    // Saving again replaces the file whole and leaves nothing else behind.
    s.min_tier = "A";
    ASSERT_TRUE(s.save().ok());
    // The second save's text has the new tier, so the file was replaced with the current record.
    EXPECT_NE(test::read_file(file).find("\n  \"min_tier\": \"A\",\n"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
    // Only settings.json remains, so no temporary file from the replacement is left.
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, FailedSaveLeavesTheOldFile) {
    RuntimeSettings old;
    // A 400-character alert_sound makes the old text differ from the built-in text, so an
    // unchanged file after the failed save shows the new content never replaced it.
    old.alert_sound = std::string(400, 'x');
    ASSERT_TRUE(old.save().ok());
    const std::string before = test::read_file(file);

    // The file size limit stops the write of the new content part way.
    auto r = with_file_size_limit(200, [] { return RuntimeSettings::built_in().save(); });
    // 200 bytes is less than the built-in text, so writing the new content stops part way.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "File too large (os error 27)");
    EXPECT_EQ(test::read_file(file), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
    // The failed write leaves no partial or temporary file beside settings.json.
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});

    // A regular file where the application directory should be.
    test::TempDir other;
    // A second config directory where tallyvane-gui is a regular file, so creating the application
    // directory fails and the error carries the OS error number.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", other.path().c_str());
    test::write_file(other.path() / "tallyvane-gui", "not a directory");
    auto blocked = RuntimeSettings::built_in().save();
    ASSERT_FALSE(blocked.ok());
    EXPECT_NE(blocked.error().find(" (os error "), std::string::npos) << blocked.error();
    EXPECT_EQ(test::read_file(other.path() / "tallyvane-gui"), "not a directory");
    // The fixture's own file under dir/cfg is untouched by a save aimed at the other directory.
    EXPECT_EQ(test::read_file(file), before);
}

// ---------------------------------------------------------------- load

// A file that is there but unusable gives no settings and one warning with
// the reader's error; no file at all gives no line.
TEST_F(SettingsFile, UnusableFilesGiveNoSettingsWithTheReadersError) {
    const std::string quoted = "\"" + file.string() + "\"";
    // Read failures (bytes that are not UTF-8, a directory) say Failed to read; parse and field
    // errors say Corrupt settings with the reader's position. A leading byte order mark is not
    // skipped and fails at column 1. An expected warning ending in * is matched as a prefix.
    struct Case {
        const char* what;
        std::string content;
        std::string warning;  // the WARN line's message
    } cases[] = {
        {"byte order mark", "\xEF\xBB\xBF" + std::string(kMinimal),
         "Corrupt settings at " + quoted + ": expected value at line 1 column 1"},
        {"second value", std::string(kMinimal) + "\n{}",
         "Corrupt settings at " + quoted + ": trailing characters at line 2 column 1"},
        {"not UTF-8", "{\"min_tier\": \"\xFF\", \"max_alerts\": 1, \"audio_alerts\": true}",
         "Failed to read settings " + quoted + ": stream did not contain valid UTF-8"},
        {"missing field", R"({"max_alerts": 1, "audio_alerts": true})",
         "Corrupt settings at " + quoted + ": missing field `min_tier` at line 1 column 39"},
        {"empty", "", "Corrupt settings at " + quoted + ": EOF while parsing a value at line 1 column 0"},
        {"truncated", R"({"min_tier": "A", "max_al)",
         "Corrupt settings at " + quoted + ": EOF while parsing a string at line 1 column 25"},
        {"line break and escape quoted from the file", "{\"min_tier\": \"A\", \"\x1b[2J\n\": 1",
         "Corrupt settings at " + quoted + ": *"},
    };
    {
        test::LogCapture log;
        // No file at all: no settings and no log line.
        EXPECT_EQ(RuntimeSettings::load(), std::nullopt) << "no file";
        EXPECT_TRUE(log.lines().empty()) << log.joined();
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same file, and a LogCapture made for the case holds only its
        // line.
        test::write_file(file, c.content);
        test::LogCapture log;
        EXPECT_EQ(RuntimeSettings::load(), std::nullopt);
        // load never rewrites a file it cannot use.
        EXPECT_EQ(test::read_file(file), c.content);
        ASSERT_EQ(log.lines().size(), 1u) << log.joined();
        const std::string line = log.lines()[0];
        EXPECT_NE(line.find(" WARN tallyvane_gui: "), std::string::npos) << line;
        // 15 is the length of "tallyvane_gui: ", so msg is the text after the target name.
        const std::string msg = line.substr(line.find("tallyvane_gui: ") + 15);
        // A trailing * marks a prefix match, used where the reader's message quotes raw file
        // content.
        if (c.warning.back() == '*') EXPECT_EQ(msg.rfind(c.warning.substr(0, c.warning.size() - 1), 0), 0u) << msg;
        else EXPECT_EQ(msg, c.warning);
        // Checked for every case, and aimed at the last one, whose key holds an ESC sequence and a
        // line break: log.unescaped() must report nothing.
        EXPECT_TRUE(log.unescaped().empty()) << line;
    }
    fs::remove(file);
    // A directory at the settings path fails on reading, not on parsing.
    fs::create_directories(file);
    test::LogCapture log;
    EXPECT_EQ(RuntimeSettings::load(), std::nullopt) << "directory";
    EXPECT_EQ(
        log.matching("WARN tallyvane_gui: Failed to read settings " + quoted + ": Is a directory (os error 21)").size(),
        1u)
        << log.joined();
}

// A FIFO, a link to /dev/zero or an oversized file in place of the settings:
// refused at once as unreadable, without blocking or reading on.
TEST_F(SettingsFile, OddFilesAreRefusedWithoutBlocking) {
    const std::string quoted = "\"" + file.string() + "\"";
    // The FIFO has no writer, so a plain blocking open for reading would wait forever; load has to
    // refuse it without that wait.
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Both loads run in a lambda given to test::finishes_in_child; the lambda reports by its
    // return value and prints the captured log to stderr when something is wrong.
    EXPECT_TRUE(test::finishes_in_child([&] {
        test::LogCapture log;
        const bool none = !RuntimeSettings::load().has_value();
        fs::remove(file);
        // A link to /dev/zero leads to a character device whose data never ends; it too must be
        // refused as not a regular file.
        fs::create_symlink("/dev/zero", file);
        const bool none_too = !RuntimeSettings::load().has_value();
        const auto refused =
            log.matching("WARN tallyvane_gui: Failed to read settings " + quoted + ": not a regular file");
        // Two refusals are expected, one for each load.
        if (!none || !none_too || refused.size() != 2) {
            std::fprintf(stderr, "%s", log.joined().c_str());
            return false;
        }
        return true;
    }));

    fs::remove(file);
    test::write_file(file, kMinimal);
    // 16 * 1024 * 1024 + 1 = 16,777,217 bytes, one past 16 MiB; resize_file makes the file that
    // long without writing data, and load refuses it by its size.
    fs::resize_file(file, 16u * 1024u * 1024u + 1u);  // sparse: nothing is written
    test::LogCapture log;
    EXPECT_EQ(RuntimeSettings::load(), std::nullopt);
    EXPECT_EQ(
        log.matching("WARN tallyvane_gui: Failed to read settings " + quoted + ": File too large (os error 27)").size(),
        1u)
        << log.joined();
}

// One typo must not cost every setting: the first save after a load that
// found the file unusable keeps its bytes as "settings.json.bak" (with the
// file's permissions); later saves, and saves after a good load, leave the
// copy alone; the next unusable file replaces it.
TEST_F(SettingsFile, AnUnusableFileIsKeptBesideItBeforeTheFirstSave) {
    const fs::path backup = file.string() + ".bak";
    // Replacing the first double quote with a single quote makes the key start with ', which the
    // reader rejects.
    const std::string typo = std::string(kMinimal).replace(1, 1, "'");
    test::write_file(file, typo);
    // 0600 so the copy's permissions can be compared with the file's.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(RuntimeSettings::load(), std::nullopt);
    EXPECT_FALSE(fs::exists(backup)) << "the load alone writes nothing";
    RuntimeSettings s = RuntimeSettings::built_in();
    // The first save after the failed load keeps the unusable bytes as .bak before writing the new
    // settings.
    ASSERT_TRUE(s.save().ok());
    EXPECT_EQ(test::read_file(backup), typo);
    EXPECT_EQ(fs::status(backup).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::read_file(file), built_in_file_text());

    s.min_tier = "A";
    ASSERT_TRUE(s.save().ok());
    EXPECT_EQ(test::read_file(backup), typo) << "only before the first save";

    // Another unusable file and a save: the single .bak now holds this one.
    test::write_file(file, "[");
    EXPECT_EQ(RuntimeSettings::load(), std::nullopt);
    ASSERT_TRUE(s.save().ok());
    EXPECT_EQ(test::read_file(backup), "[") << "one copy, replaced";

    // The file holds a good save again, so this load succeeds and the following save leaves .bak
    // as it was.
    ASSERT_TRUE(RuntimeSettings::load().has_value());
    ASSERT_TRUE(s.save().ok());
    EXPECT_EQ(test::read_file(backup), "[");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Exactly these two entries; no temporary file is left.
    EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "settings.json.bak"}));
}

// A settings file that is a link is written through the link, which stays.
TEST_F(SettingsFile, SaveGoesThroughALink) {
    // The real file lives outside the application directory.
    const fs::path real = dir.path() / "dotfiles" / "settings.json";
    test::write_file(real, kMinimal);
    fs::create_directories(file.parent_path());
    // A relative link, resolved from cfg/tallyvane-gui: two levels up is the temporary directory,
    // then dotfiles/settings.json.
    fs::create_symlink("../../dotfiles/settings.json", file);
    ASSERT_TRUE(RuntimeSettings::built_in().save().ok());
    // After the save the settings path is still a link, and the new text is in the file it leads
    // to.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(test::read_file(real), built_in_file_text());
    // No temporary file is left in the link's directory or in the target's.
    for (const auto& d : {file.parent_path(), real.parent_path()}) {
        for (const auto& e : fs::directory_iterator(d))
            EXPECT_TRUE(e.path().filename() == "settings.json") << "left behind: " << e.path();
    }
    fs::remove(file);
    // A link named settings.json that leads to itself cannot be resolved, and save reports the
    // loop error.
    fs::create_symlink("settings.json", file);  // a link to itself
    auto looped = RuntimeSettings::built_in().save();
    ASSERT_FALSE(looped.ok());
    EXPECT_EQ(looped.error(), "Too many levels of symbolic links (os error 40)");
}

// What stands at a path, told apart well enough to see that a save left it
// alone: its type, its device numbers and its inode.
struct Node {
    // File type bits only: st_mode masked with S_IFMT.
    mode_t type = 0;
    // Device numbers, which tell device nodes apart.
    dev_t rdev = 0;
    ino_t ino = 0;
    // Compared member by member, so a replaced or recreated node shows as a different inode.
    bool operator==(const Node&) const = default;
    // Used in gtest failure messages: the type in octal, then the stream set back to decimal for
    // the rest.
    friend std::ostream& operator<<(std::ostream& os, const Node& n) {
        return os << "type " << std::oct << n.type << " rdev " << std::dec << n.rdev << " inode " << n.ino;
    }
};
// lstat describes a link itself, not what it leads to; a missing path gives a default Node.
Node node_at(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {};
    return {static_cast<mode_t>(st.st_mode & S_IFMT), st.st_rdev, st.st_ino};
}
// Permission bits including setuid, setgid and sticky (mask 07777), or 0 when lstat fails.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
// Sorted, so comparisons do not depend on directory order.
std::vector<std::string> names_in(const fs::path& d) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Both files the program writes, the settings and the alert cache, go
// through a link only to a regular file or to nothing yet; a link to a
// device, a FIFO or a directory fails the write with a clear text and
// leaves the link and what it leads to as they were. What they write is
// 0600, also in place of a 0666 file and under an open umask.
TEST_F(SettingsFile, WritesGoThroughLinksOnlyToRegularFiles) {
    const fs::path app_dir = file.parent_path();
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(app_dir);
    fs::create_directories(elsewhere);
    // The alert cache sits in the same application directory as the settings, so the same link
    // checks cover both writers.
    const fs::path cache = alert_cache_path();
    ASSERT_EQ(cache.parent_path(), app_dir);
    AlertRow row;
    row.symbol = "LNK";
    // A one-row alert list for the cache writer to write.
    auto alerts = std::make_shared<rt::AsyncMutex<AlertList>>(AlertList(std::vector<AlertRow>{row}));

    struct Writer {
        const char* what;
        fs::path link;
        // Each writer gives "" on success or its error text, so both meet the same expectations.
        std::function<std::string()> write;  // "" on success, else the error text
    } writers[] = {
        {"settings", file,
         [] {
             auto saved = RuntimeSettings::built_in().save();
             return saved.ok() ? std::string() : saved.error();
         }},
        {"alert cache", cache,
         [&] {
             test::LogCapture log;
             // The cache writer reports failure only as a WARN line; its error is the text after
             // "cache: " (7 characters).
             rt::block_on(write_alert_cache(cache, alerts));
             const auto failed = log.matching("WARN tallyvane_gui: Failed to write alert cache: ");
             return failed.empty() ? std::string() : failed[0].substr(failed[0].find("cache: ") + 7);
         }},
    };

    const fs::path device = elsewhere / "null-device";
    // Making a character device usually needs privilege; without it the device case is skipped
    // below.
    const bool have_device = ::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0666), 0);
    fs::create_directory(elsewhere / "directory");
    const char* refused[] = {"null-device", "fifo", "directory"};
    for (const auto& w : writers) {
        for (const char* name : refused) {
            SCOPED_TRACE(std::string(w.what) + " -> " + name);
            const fs::path target = elsewhere / name;
            if (!have_device && std::string(name) == "null-device") continue;  // mknod needs root
            fs::remove(w.link);
            fs::create_symlink(target, w.link);
            const Node before = node_at(target);
            // The error names the link's target in quotes and says why it was refused.
            EXPECT_EQ(w.write(), "Not writing through the link to \"" + target.string() + "\": not a regular file");
            // Same type, device numbers and inode: the target was neither replaced nor recreated.
            EXPECT_EQ(node_at(target), before) << "left as it was";
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(w.link)));
            EXPECT_EQ(fs::read_symlink(w.link), target);
        }
        fs::remove(w.link);
    }
    // With the links removed the application directory is empty: refused writes left no temporary
    // files.
    EXPECT_EQ(names_in(app_dir), std::vector<std::string>{}) << "nothing left behind";
    std::vector<std::string> untouched = {"directory", "fifo"};
    if (have_device) untouched.push_back("null-device");
    EXPECT_EQ(names_in(elsewhere), untouched);

    // Under umask 0 a file made with mode 0666 would keep it, so the 0600 expectations show each
    // writer sets the mode itself.
    const mode_t old_mask = ::umask(0);
    for (const auto& w : writers) {
        SCOPED_TRACE(w.what);
        // A dangling link: the file it names is made.
        const fs::path made = elsewhere / (std::string(w.what) + " made");
        fs::create_symlink(made, w.link);
        EXPECT_EQ(w.write(), "");
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(w.link)));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(made)));
        // The new file is 0600 despite the open umask.
        EXPECT_EQ(mode_of(made), 0600u);

        // A link to a 0666 file: replaced by a 0600 file, the link stays.
        const fs::path open_file = elsewhere / (std::string(w.what) + " open");
        test::write_file(open_file, "old");
        ASSERT_EQ(::chmod(open_file.c_str(), 0666), 0);
        fs::remove(w.link);
        fs::create_symlink(open_file, w.link);
        EXPECT_EQ(w.write(), "");
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(w.link)));
        // The content was rewritten through the link.
        EXPECT_NE(test::read_file(open_file), "old");
        EXPECT_EQ(mode_of(open_file), 0600u);

        // No link, and a 0666 file of its own in the way.
        fs::remove(w.link);
        // A regular 0666 file stands where the link was.
        test::write_file(w.link, "old");
        ASSERT_EQ(::chmod(w.link.c_str(), 0666), 0);
        EXPECT_EQ(w.write(), "");
        EXPECT_EQ(mode_of(w.link), 0600u);
        fs::remove(w.link);
        // With nothing at the path, the writer creates a new file, also 0600.
        EXPECT_EQ(w.write(), "");
        EXPECT_EQ(mode_of(w.link), 0600u) << "a new file";
    }
    ::umask(old_mask);
}

// Whatever made the load refuse the settings file, the first save moves it
// aside as "settings.json.bak" (the same file, not a copy, so a huge one
// costs nothing) and then writes the new settings; through a link to a
// refused regular file the link stays and leads to the new settings.
TEST_F(SettingsFile, EveryRefusedFileIsMovedAsideBeforeTheFirstSave) {
    // The .bak sits beside settings.json in the application directory, also when settings.json is
    // a link to a file elsewhere.
    const fs::path backup = file.string() + ".bak";
    const fs::path elsewhere = dir.path() / "dotfiles" / "settings.json";
    struct Case {
        const char* why;
        std::function<void(const fs::path&)> make;  // puts the refused file at the path
        bool linked = false;                        // settings.json links to it elsewhere
    } cases[] = {
        {"corrupt", [](const fs::path& p) { test::write_file(p, "{\"min_tier\": \"A\","); }},
        {"not UTF-8", [](const fs::path& p) { test::write_file(p, "{\"min_tier\": \"\xFF\"}"); }},
        {"too large (100 MB, sparse)",
         [](const fs::path& p) {
             test::write_file(p, kMinimal);
             fs::resize_file(p, 100u * 1024u * 1024u);
         }},
        {"no read permission",
         [](const fs::path& p) {
             test::write_file(p, kMinimal);
             fs::permissions(p, fs::perms::none);
         }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }},
        {"corrupt, through a link", [](const fs::path& p) { test::write_file(p, "["); }, true},
        {"too large, through a link",
         [](const fs::path& p) {
             test::write_file(p, kMinimal);
             fs::resize_file(p, 100u * 1024u * 1024u);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::error_code ec;
        // Each case starts from empty directories; the error_code overloads let a removal find
        // nothing without throwing.
        fs::remove_all(dir.path() / "cfg", ec);
        fs::remove_all(elsewhere.parent_path(), ec);
        fs::create_directories(file.parent_path());
        fs::create_directories(elsewhere.parent_path());
        // In the linked cases the refused file is the link target, and settings.json becomes a
        // link to it.
        const fs::path refused = c.linked ? elsewhere : file;
        c.make(refused);
        if (c.linked) fs::create_symlink(elsewhere, file);
        // Recorded before the load, to show later that .bak is this same node.
        const Node before = node_at(refused);
        // Only a regular file has a size to compare; 0 skips the size check.
        const auto size_before = fs::is_regular_file(refused) ? fs::file_size(refused) : 0;

        test::LogCapture log;
        const bool usable = RuntimeSettings::load().has_value();
        // Root can read a file with no permissions, so that case loads fine and is skipped.
        if (usable && ::geteuid() == 0 && std::string(c.why) == "no read permission") continue;  // root reads it
        EXPECT_FALSE(usable);
        EXPECT_EQ(log.matching("WARN tallyvane_gui: ").size(), 1u) << log.joined();
        EXPECT_EQ(node_at(refused), before) << "the load alone changes nothing";
        // symlink_status, so even a dangling link at .bak would count as present.
        EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));

        ASSERT_TRUE(RuntimeSettings::built_in().save().ok());
        // Same type, device numbers and inode: the refused file was renamed to .bak, not copied,
        // so even 100 MB costs nothing.
        EXPECT_EQ(node_at(backup), before) << "the refused file itself, moved";
        if (size_before) {
            EXPECT_EQ(fs::file_size(backup), size_before);
        }
        EXPECT_EQ(test::read_file(file), built_in_file_text());
        // settings.json is a link only in the linked cases; the save did not replace it with a
        // regular file.
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(file)), c.linked);
        if (c.linked) {
            // Through the link the new settings land in the file elsewhere, after its refused file
            // went to .bak.
            EXPECT_EQ(test::read_file(elsewhere), built_in_file_text());
        }
    }
}

using SettingsWithKeyring = test::WithKeyring<SettingsFile>;

TEST_F(SettingsWithKeyring, MigratesAnOldAlertAddress) {
    struct Case {
        std::string extra;
        std::optional<std::string> api_url;
        bool logged;
    } cases[] = {
        {R"("websocket_url": "wss://host.example/api/ws/alerts")", "https://host.example", true},
        {R"("websocket_url": "ws://host.example:9000/api/ws/alerts/api/ws/alerts")", "http://host.example:9000", true},
        {R"("websocket_url": "wss://host.example/api/ws/alerts/")", "https://host.example/api/ws/alerts/", true},
        {R"("websocket_url": "ws://a.example/x?next=wss://b.example/api/ws/alerts")",
         "http://a.example/x?next=https://b.example", true},
        {R"("websocket_url": "wss://host.example/api/ws/alerts", "api_url": "")", "", false},
        {R"("websocket_url": "wss://host.example/api/ws/alerts", "api_url": "https://new.example")",
         "https://new.example", false},
        {R"("websocket_url": "")", std::nullopt, false},
    };
    // It runs only when api_url is absent; an empty or set api_url, or an empty websocket_url, is
    // left alone with no log line.
    for (const auto& c : cases) {
        const std::string text = R"({"min_tier": "A", "max_alerts": 5, "audio_alerts": true, )" + c.extra + "}";
        test::write_file(file, text);
        test::LogCapture log;
        auto s = RuntimeSettings::load();
        ASSERT_TRUE(s.has_value()) << c.extra;
        EXPECT_EQ(s->api_url, c.api_url) << c.extra;
        // No key in the file and none in the store.
        EXPECT_EQ(s->api_key, std::nullopt);
        const auto lines = log.matching("Migrating legacy websocket_url to api_url: ");
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1u) << log.joined();
            EXPECT_NE(lines[0].find(" INFO tallyvane_gui: Migrating legacy websocket_url to api_url: " + *c.api_url),
                      std::string::npos)
                << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << log.joined();
        }
        // The migration line, if any, is the only log line.
        EXPECT_EQ(log.lines().size(), lines.size()) << log.joined();
        // The migration alone writes nothing.
        EXPECT_EQ(test::read_file(file), text);
    }
}

// The page's numbers are doubles: a loaded integer beyond 2^53 - 1 is
// bounded there, so that what get_settings gives the page is exact and every
// save of the page is taken. The file is rewritten only by the next save.
TEST_F(SettingsWithKeyring, IntegersThePageCannotCarryAreBoundedAtLoad) {
    // 2^53 - 1 = 9007199254740991, the largest integer up to which a double holds every integer
    // exactly.
    constexpr std::int64_t kMax = RuntimeSettings::kPageIntegerMax;
    static_assert(kMax == 9007199254740991);
    // Values past the bound are clamped to it with their sign: 2^53 and -2^63 become kMax and
    // -kMax; the unsigned max_alerts is clamped only from above. The last case shows the other
    // fields keep their defaults 0, 50 and 20.
    struct Case {
        std::string members;
        std::uint64_t max_alerts;
        std::int64_t max_float_filter, startup_alerts_limit, startup_news_limit;
    } cases[] = {
        {R"("max_alerts": 18446744073709551615, "max_float_filter": -9223372036854775808,)"
         R"( "startup_alerts_limit": 9223372036854775807, "startup_news_limit": 9007199254740992)",
         kMax, -kMax, kMax, kMax},
        {R"("max_alerts": 9007199254740992, "max_float_filter": 9007199254740993,)"
         R"( "startup_alerts_limit": -9007199254740992, "startup_news_limit": -9223372036854775808)",
         kMax, kMax, -kMax, -kMax},
        // Within the bound, nothing changes.
        {R"("max_alerts": 9007199254740991, "max_float_filter": -9007199254740991,)"
         R"( "startup_alerts_limit": 0, "startup_news_limit": -3)",
         kMax, -kMax, 0, -3},
        {R"("max_alerts": 0)", 0, 0, 50, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        // min_tier "b" is kept as written; only the numbers are bounded.
        const std::string text = R"({"min_tier": "b", "audio_alerts": true, )" + c.members + "}";
        test::write_file(file, text);
        auto s = RuntimeSettings::load();
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->max_alerts, c.max_alerts);
        EXPECT_EQ(s->max_float_filter, c.max_float_filter);
        EXPECT_EQ(s->startup_alerts_limit, c.startup_alerts_limit);
        EXPECT_EQ(s->startup_news_limit, c.startup_news_limit);
        EXPECT_EQ(s->min_tier, "b");
        // Bounding happens in memory; the file keeps its out-of-range values until a save.
        EXPECT_EQ(test::read_file(file), text);
    }
}

TEST_F(SettingsWithKeyring, UnknownKeysAreGoneAfterTheNextSave) {
    // theme is not a field of the record, so the reader skips it and the writer never emits it.
    test::write_file(file, R"({"theme": "dark", "min_tier": "B", "max_alerts": 5, "audio_alerts": true})");
    auto s = RuntimeSettings::load();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->min_tier, "B");
    ASSERT_TRUE(s->save().ok());
    EXPECT_EQ(test::read_file(file).find("theme"), std::string::npos);
}

TEST_F(SettingsWithKeyring, KeyComesFromTheSecretStore) {
    // A file without api_key and an empty store: no key and no log line.
    test::write_file(file, kMinimal);
    test::LogCapture log;
    auto none = RuntimeSettings::load();
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->api_key, std::nullopt);
    EXPECT_TRUE(log.lines().empty()) << log.joined();

    // With a key in the secret store, load fills api_key from it; the file is not rewritten and
    // the key is never logged.
    keyring_set("stored-key-7");
    auto with_key = RuntimeSettings::load();
    ASSERT_TRUE(with_key.has_value());
    EXPECT_EQ(with_key->api_key, std::optional<std::string>("stored-key-7"));
    EXPECT_EQ(test::read_file(file), kMinimal);
    EXPECT_EQ(log.joined().find("stored-key-7"), std::string::npos);
}

TEST_F(SettingsWithKeyring, KeyInAnOldFileMovesIntoTheSecretStore) {
    // The file holds a key, and an old websocket_url that the migration also handles.
    test::write_file(file, R"({"min_tier": "A", "max_alerts": 5, "audio_alerts": true, "api_key": "old-file-key&1",
        "websocket_url": "wss://host.example/api/ws/alerts"})");
    test::LogCapture log;
    auto s = RuntimeSettings::load();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->api_key, std::optional<std::string>("old-file-key&1"));
    // One item under kService holds the key that was in the file.
    const auto items = test::keyring_search("service", kService);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, "old-file-key&1");
    const std::string text = test::read_file(file);
    // The load rewrote the file in the indented form: api_key null, websocket_url emptied, the
    // migrated api_url kept.
    EXPECT_NE(text.find("\n  \"api_key\": null,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  \"websocket_url\": \"\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  \"api_url\": \"https://host.example\",\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("old-file-key"), std::string::npos) << text;
    EXPECT_EQ(log.joined().find("old-file-key"), std::string::npos) << log.joined();
    // That rewrite is the only save logged.
    EXPECT_EQ(log.matching("Settings saved to ").size(), 1u) << log.joined();

    // An empty key is dropped: nothing stored, nothing saved.
    test::keyring_clear("service", kService);
    // An empty key in the file counts as none: nothing goes into the store, and with no rewrite
    // the file keeps its empty key.
    const std::string empty_key = R"({"min_tier": "A", "max_alerts": 5, "audio_alerts": true, "api_key": ""})";
    test::write_file(file, empty_key);
    auto e = RuntimeSettings::load();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->api_key, std::nullopt);
    EXPECT_TRUE(test::keyring_search("service", kService).empty());
    EXPECT_EQ(test::read_file(file), empty_key);
}

// A linked old file with a key: the key leaves the file the link leads to,
// and the link stays a link.
TEST_F(SettingsWithKeyring, KeyInALinkedOldFileLeavesTheLinkedFile) {
    const fs::path real = dir.path() / "dotfiles" / "settings.json";
    test::write_file(real, R"({"min_tier": "A", "max_alerts": 5, "audio_alerts": true, "api_key": "linked-key-9"})");
    fs::create_directories(file.parent_path());
    fs::create_symlink(real, file);
    // The load moves the key out of the file the link leads to, rewriting that file through the
    // link.
    auto s = RuntimeSettings::load();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->api_key, std::optional<std::string>("linked-key-9"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    const std::string text = test::read_file(real);
    EXPECT_EQ(text.find("linked-key-9"), std::string::npos) << text;
    // The rewritten real file has api_key null.
    EXPECT_NE(text.find("\n  \"api_key\": null,\n"), std::string::npos) << text;
}

// The key moved into the secret store but the file could not be rewritten:
// a warning says that the file still holds the key.
TEST_F(SettingsWithKeyring, FailedRewriteAfterTheKeyMoveIsReported) {
    const std::string old = R"({"min_tier": "A", "max_alerts": 5, "audio_alerts": true, "api_key": "stuck-key-3"})";
    test::write_file(file, old);
    test::LogCapture log;
    // 100 bytes is less than the rewritten text, so the load's rewrite fails while the store write
    // succeeds; the loaded record still has the key.
    auto s = with_file_size_limit(100, [] { return RuntimeSettings::load(); });
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->api_key, std::optional<std::string>("stuck-key-3"));
    // The key is in the store even though the file kept it too.
    EXPECT_EQ(test::keyring_search("service", kService).at(0).secret, "stuck-key-3");
    EXPECT_EQ(test::read_file(file), old);
    // The warning gives the failure text but not the key.
    EXPECT_EQ(log.matching("WARN tallyvane_gui: Moved the API key into the keyring, but the settings file still holds "
                           "it: File too large (os error 27)")
                  .size(),
              1u)
        << log.joined();
    EXPECT_EQ(log.joined().find("stuck-key-3"), std::string::npos);
}

}  // namespace
}  // namespace tallyvane
