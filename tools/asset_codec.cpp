/*
 * Prepares page assets for the window's asset table: Brotli compression of file bytes, and the
 * quoted SHA-256 source expression that a content security policy uses for a script.
 */
#include "tools/asset_codec.hpp"

#include <cstdint>
#include <stdexcept>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace tallyvane::tools {

std::string brotli_compress(const std::string& in, int quality) {
    // out_size starts as the encoder's upper bound; BrotliEncoderCompress overwrites it with the
    // bytes produced, which resize keeps.
    size_t out_size = BrotliEncoderMaxCompressedSize(in.size());
    std::string out(out_size, '\0');
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const uint8_t*>(in.data()), &out_size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(out_size);
    return out;
}

std::string script_hash(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // A 32-byte digest encodes to 44 Base64 characters plus the NUL that EVP_EncodeBlock writes,
    // well within 64.
    unsigned char b64[64];
    const int n = EVP_EncodeBlock(b64, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

}  // namespace tallyvane::tools
