/*
 * Checks how the program forms its server addresses: the built-in API and QUIC URLs taken from the
 * build host, the API URL fallback in RuntimeSettings, the WebSocket URL derived from an API base,
 * and the api_key query parameter added to it. The last test registers a key with
 * hide_api_key_in_log and checks that log::escape_controls masks it in each form the key is sent
 * in.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/settings/server_addresses.hpp"
#include "app/settings/settings.hpp"
#include "core/log_text.hpp"

namespace tallyvane {
namespace {

// The host comes from the build-time macro TALLYVANE_SERVER_HOST, so these expectations follow
// whatever host the build names.
const std::string kHost = TALLYVANE_SERVER_HOST;

TEST(ServerAddresses, BuiltInAddressesUseTheBuildHost) {
    EXPECT_EQ(built_in_api_url(), "https://" + kHost);
    EXPECT_EQ(built_in_quic_url(), "quic://" + kHost + ":4433");
    EXPECT_EQ(default_quic_url(), built_in_quic_url());
    EXPECT_EQ(RuntimeSettings::built_in().quic_url, "quic://" + kHost + ":4433");
}

TEST(ServerAddresses, ApiUrlOrDefaultKeepsAnyPresentValue) {
    struct Case {
        std::optional<std::string> api_url;
        std::string expected;
    } cases[] = {
        {std::nullopt, "https://" + kHost},
        {"", ""},
        {"http://host.example:8080/", "http://host.example:8080/"},
        {"https://host.example", "https://host.example"},
    };
    for (const auto& c : cases) {
        RuntimeSettings s;
        s.api_url = c.api_url;
        EXPECT_EQ(s.api_url_or_default(), c.expected) << c.api_url.value_or("<none>");
    }
    RuntimeSettings none;
    EXPECT_EQ(derive_ws_url(none.api_url_or_default(), kAlertFeedPath), "wss://" + kHost + "/api/ws/alerts");
}

TEST(ServerAddresses, DeriveWsUrl) {
    struct Case {
        const char* base;
        std::string_view path;
        const char* expected;
    } cases[] = {
        {"https://host.example", kAlertFeedPath, "wss://host.example/api/ws/alerts"},
        {"http://host.example:8080/", kNewsFeedPath, "ws://host.example:8080/api/ws/news"},
        {"https://host.example/feeds//", kPatternFeedPath, "wss://host.example/feeds/api/ws/patterns"},
        {"wss://host.example", kAlertFeedPath, "wss://host.example/api/ws/alerts"},
        {"ws://host.example", kAlertFeedPath, "ws://host.example/api/ws/alerts"},
        {"HTTPS://host.example", kAlertFeedPath, "HTTPS://host.example/api/ws/alerts"},
        {"Http://host.example", kAlertFeedPath, "Http://host.example/api/ws/alerts"},
        {"", kAlertFeedPath, "/api/ws/alerts"},
        {"///", kAlertFeedPath, "/api/ws/alerts"},
        {"host.example", kAlertFeedPath, "host.example/api/ws/alerts"},
        // Every occurrence is replaced, not only the scheme at the start.
        {"http://a.example/?next=https://b.example", kNewsFeedPath, "ws://a.example/?next=wss://b.example/api/ws/news"},
        {"https://a.example/http://b", kNewsFeedPath, "wss://a.example/ws://b/api/ws/news"},
    };
    for (const auto& c : cases) EXPECT_EQ(derive_ws_url(c.base, c.path), c.expected) << c.base;
}

// A missing or empty key leaves the URL unchanged. Otherwise "&api_key=" is used when the URL
// already holds '?', even a trailing one, and "?api_key=" when it does not. The key is
// percent-encoded with uppercase hex for every byte except letters, digits and -._~, so a space
// becomes %20 and 0xFF becomes %FF.
TEST(ServerAddresses, BuildWsUrlWithAuth) {
    struct Case {
        const char* url;
        std::optional<std::string> key;
        const char* expected;
    } cases[] = {
        {"wss://host.example/api/ws/news", std::nullopt, "wss://host.example/api/ws/news"},
        {"wss://host.example/api/ws/news", "", "wss://host.example/api/ws/news"},
        {"wss://host.example/api/ws/news", "abcXYZ0189", "wss://host.example/api/ws/news?api_key=abcXYZ0189"},
        {"wss://host.example/api/ws/news?mode=live", "k1", "wss://host.example/api/ws/news?mode=live&api_key=k1"},
        {"wss://h/p?", "k", "wss://h/p?&api_key=k"},
        {"wss://h/p", "a b&c#d+e=f", "wss://h/p?api_key=a%20b%26c%23d%2Be%3Df"},
        {"wss://h/p", "-._~", "wss://h/p?api_key=-._~"},
        {"wss://h/p", "/?%", "wss://h/p?api_key=%2F%3F%25"},
        {"wss://h/p", "\xC3\xA9\x01\xFF", "wss://h/p?api_key=%C3%A9%01%FF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_ws_url_with_auth(c.url, c.key), c.expected) << c.url << " key " << c.key.value_or("<none>");
}

// A held key is masked in every form in which the program sends it, as a
// server may hand any of them back: the header's, the address's and the
// login line's.
TEST(ServerAddresses, AHeldKeyIsHiddenInTheLogInEachFormItIsSentIn) {
    // The key mixes characters that each sending form writes differently: '+' and '/' are
    // percent-encoded in the address, and the quote and backslash are escaped in the JSON login
    // line.
    const std::string key = "k+/\"\\ ey";
    hide_api_key_in_log(key);
    // Passing nullopt and then an empty key does not drop the held key, since every case below
    // still expects it masked.
    hide_api_key_in_log(std::nullopt);
    hide_api_key_in_log("");
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"header: " + key, "header: [redacted]"},
        {"target: " + build_ws_url_with_auth("/api/ws/news", key), "target: /api/ws/news?api_key=[redacted]"},
        {R"(login: {"api_key":"k+/\"\\ ey"})", R"(login: {"api_key":"[redacted]"})"},
    };
    // Only the key's text in each form is replaced with [redacted]; the surrounding text is left
    // as it was.
    for (const auto& c : cases) EXPECT_EQ(log::escape_controls(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tallyvane
