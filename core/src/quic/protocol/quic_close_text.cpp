#include "core/src/quic/protocol/quic_close_text.hpp"

#include <fmt/format.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>

namespace tallyvane::quic {

std::string peer_close_text(bool application, std::uint64_t error_code, std::string_view reason) {
    std::string text;
    if (application) text = fmt::format("closed by peer: application error {}", error_code);
    else if (error_code >= 0x100 && error_code <= 0x1ff)
        text = fmt::format("closed by peer: TLS alert {}", error_code - 0x100);
    else if (error_code == 0) text = "closed by peer";
    else text = fmt::format("closed by peer: transport error {:#x}", error_code);
    if (!reason.empty()) {
        text += ": ";
        text += reason;
    }
    return text;
}

LibraryErrorEnd library_error_end(int liberr, bool stateless_reset, const std::optional<std::string>& callback_error) {
    using How = LibraryErrorEnd::How;
    switch (liberr) {
        case NGTCP2_ERR_DRAINING:
            if (stateless_reset) return {How::Fail, "reset by peer"};
            return {How::PeerClose, {}};
        case NGTCP2_ERR_CLOSING: return {How::Fail, "connection closed"};
        case NGTCP2_ERR_DROP_CONN: return {How::Fail, "connection dropped"};
        case NGTCP2_ERR_IDLE_CLOSE:
        case NGTCP2_ERR_HANDSHAKE_TIMEOUT: return {How::Fail, "timed out"};
        case NGTCP2_ERR_RECV_VERSION_NEGOTIATION: return {How::Fail, "the server does not support QUIC version 1"};
        case NGTCP2_ERR_CRYPTO: return {How::TlsFailure, {}};
        case NGTCP2_ERR_CALLBACK_FAILURE:
            if (callback_error) return {How::Close, *callback_error};
            return {How::Close, ngtcp2_strerror(liberr)};
        default: return {How::Close, ngtcp2_strerror(liberr)};
    }
}

std::string tls_failure_text(unsigned verify_status, int tls_error, std::uint8_t alert) {
    if (verify_status != 0) {
        gnutls_datum_t out{};
        std::string text = "certificate verification failed";
        if (gnutls_certificate_verification_status_print(verify_status, GNUTLS_CRT_X509, &out, 0) == 0) {
            text += ": " + std::string(reinterpret_cast<const char*>(out.data), out.size);
            gnutls_free(out.data);
        }
        return text;
    }
    std::string text = "TLS handshake failed";
    if (tls_error != 0) text += std::string(": ") + gnutls_strerror(tls_error);
    if (alert != 0) text += fmt::format(" (alert {})", alert);
    return text;
}

}  // namespace tallyvane::quic
