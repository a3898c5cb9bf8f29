// Server addresses derived from the API base URL of the settings: the built-in
// base URL and QUIC address, the WebSocket address of one feed, and that
// address with the API key attached.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallyvane {

// Paths of the three WebSocket feeds on the server.
inline constexpr std::string_view kAlertFeedPath = "/api/ws/alerts";
inline constexpr std::string_view kPatternFeedPath = "/api/ws/patterns";
inline constexpr std::string_view kNewsFeedPath = "/api/ws/news";

// "https://" and the built-in server host (a build setting): no port, no
// path, no trailing slash.
std::string built_in_api_url();

// "quic://", the built-in server host and ":4433".
std::string built_in_quic_url();

// The text with every occurrence of from replaced by to, left to right,
// never looking again at what was put in.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The chart page of the outside charting service for a symbol:
// "https://", the chart host (a build setting), "/chart/?symbol=" and the
// symbol percent-encoded, unchanged otherwise (not trimmed, case kept).
std::string chart_url(std::string_view symbol);

// The text percent-encoded by RFC 3986 as a query value or one path segment:
// every byte of it but A-Z a-z 0-9 - . _ ~ as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

// The text as one path segment of a request URL: percent_encode, except that
// "." and ".." become "%2E" and "%2E%2E". Left as they are, URL parsers
// (libcurl's among them) resolve them as the current or the parent folder,
// and "/api/news/.." would reach "/api/" instead of the article "..".
std::string path_segment(std::string_view text);

// The WebSocket address of the feed at path on the server at base: every
// "http://" becomes "ws://", then every "https://" becomes "wss://" (exact,
// case-sensitive), every trailing "/" goes, and path is appended unchanged.
// Nothing is checked: an empty base gives the bare path.
std::string derive_ws_url(std::string_view base, std::string_view path);

// The address to connect to: ws_url itself when the key is none or empty,
// else ws_url, "?" (or "&" when ws_url already holds a "?"), "api_key=" and
// the key percent-encoded (every byte but A-Z a-z 0-9 - . _ ~ as %XX).
// The result carries the key: log it only through log::url_for_log.
std::string build_ws_url_with_auth(std::string_view ws_url, const std::optional<std::string>& api_key);

// From now on no log line shows the key where outside text (a close reason,
// an error text, an answer body) brings it back: log::hide_secret of each
// form in which the program sends it, as it is (the REST header),
// percent-encoded (the feeds' addresses) and JSON-escaped (the QUIC login
// line). None and the empty key hide nothing.
void hide_api_key_in_log(const std::optional<std::string>& api_key);

}  // namespace tallyvane
