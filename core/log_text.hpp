// Text from a peer, a file or the page, made safe to put into one log line.
//
// Outside text can also carry a secret of ours back to us: a server that
// closes a feed with the request target as its reason, an error text or an
// answer body that quotes the request. Every text made safe here has each
// secret named by hide_secret replaced by kRedactedMark first, so no log
// line shows it, whichever target writes it.
//
// A log line ends at its line break and a terminal obeys the escape sequences
// in it, so text that did not come from this program must not carry either:
// a frame holding "\n2099-01-01T00:00:00.000000Z  INFO ..." would otherwise
// forge a whole line, and an ESC sequence would recolour or rewrite the
// terminal even under NO_COLOR.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyvane::log {

// What a log line shows in place of a hidden secret.
inline constexpr std::string_view kRedactedMark = "[redacted]";

// From now on escape_controls, clip_payload and url_for_log show every
// occurrence of secret as kRedactedMark (an empty text hides nothing). The
// most recent kMaxHiddenSecrets secrets stay hidden. Thread-safe.
inline constexpr std::size_t kMaxHiddenSecrets = 32;
void hide_secret(std::string_view secret);

// The text with every secret named by hide_secret replaced by kRedactedMark,
// and nothing else changed.
std::string without_secrets(std::string_view text);

// The text with every hidden secret masked (above) and every control character escaped: "\n", "\r" and "\t" as
// those two-character escapes, the other C0 controls, DEL and the C1 controls
// (U+0080 to U+009F) as "\u{XX}", the line and paragraph separators
// (U+2028, U+2029) and the bidirectional controls (U+202A to U+202E, U+2066
// to U+2069) as "\u{XXXX}", and each byte that is not part of
// well-formed UTF-8 as "\xNN". Everything else, backslashes included, stays
// as it is, so ordinary text reads unchanged.
std::string escape_controls(std::string_view text);

// Longest quoted payload a log line carries.
inline constexpr std::size_t kMaxLoggedPayload = 1024;

// A payload quoted in a log line: masked and escaped as above and, when the
// masked text is longer than `limit` bytes, cut there (at the last whole
// character) and followed by " ... [N bytes in all]" (N of the masked text).
std::string clip_payload(std::string_view text, std::size_t limit = kMaxLoggedPayload);

// A URL without its secrets: the "api_key" query parameter left out and a
// user name and password before the host replaced by "***"; nothing else
// changed (for error texts, and for log lines that quote it themselves).
std::string redact_url(std::string_view url);

// A URL as a log line shows it: redact_url, masked and with control
// characters escaped.
std::string url_for_log(std::string_view url);

}  // namespace tallyvane::log
