// How the window answers a request of the page under the application's own
// origin from the embedded asset table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/assets/asset_table.hpp"

namespace tallyvane::ui {

struct AssetResponse {
    std::string key;                                     // the table key that was served
    std::string body;                                    // decompressed content
    std::string content_type;                            // e.g. "text/html"
    std::optional<std::string> content_security_policy;  // set for HTML answers
};

// Serves one request path (as it arrives, percent-encoded):
// 1. percent-decode (invalid UTF-8 replaced), drop one trailing "/";
// 2. an empty path means "index.html", else the leading "/" is dropped; the key is "/" + path;
// 3. a missing key falls back to path + ".html", path + "/index.html", then "index.html";
// 4. ".svg" paths are image/svg+xml; other types come from the content where it
//    has a known signature, else from the extension;
// 5. an answer whose key ends in ".html" carries the policy with the table's
//    script hashes for that key.
// Nothing only when not even index.html is in the table.
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view policy,
                                         std::string_view request_path);

// Adds 'self' and the hashes to the script-src directive of the policy
// (appending the directive when the policy has none).
std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes);

// Percent-decodes a path; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_path(std::string_view path);

// The content type of a served path and its content.
std::string content_type_for(std::string_view requested_path, std::string_view served_key, std::string_view body);

}  // namespace tallyvane::ui
