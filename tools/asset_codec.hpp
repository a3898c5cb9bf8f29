// What the window's asset table holds of a page file: its Brotli-compressed
// bytes, and for a script the hash that the content security policy names.
#pragma once

#include <string>

namespace tallyvane::tools {

// The bytes compressed with Brotli at the given quality (0 to 11); throws
// std::runtime_error when the encoder fails.
std::string brotli_compress(const std::string& in, int quality);

// "'sha256-" + Base64 of the SHA-256 digest of the text + "'".
std::string script_hash(const std::string& text);

}  // namespace tallyvane::tools
