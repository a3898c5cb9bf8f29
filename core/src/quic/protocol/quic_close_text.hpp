// How a QUIC connection's end is told, without any I/O: the text of the
// peer's close, what a library (ngtcp2) error does to the connection and its
// text, and the text of a failed TLS handshake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::quic {

// The peer's close: "closed by peer: application error 42" for an
// application's close; for a transport close "closed by peer: TLS alert 40"
// (codes 0x100 to 0x1ff), "closed by peer" (code 0) or "closed by peer:
// transport error 0xa"; then ": <reason>" when the close gave one.
std::string peer_close_text(bool application, std::uint64_t error_code, std::string_view reason);

// What an error of the QUIC library does to the connection.
struct LibraryErrorEnd {
    enum class How {
        Fail,        // the connection fails with text; no close packet is sent
        PeerClose,   // the peer closed it: peer_close_text of its close is the text
        TlsFailure,  // the TLS handshake failed: tls_failure_text, and a close with the TLS alert
        Close,       // the connection fails with text, and a close packet for the error
    };
    How how = How::Fail;
    std::string text;  // Fail and Close
};

// The end for the library error liberr (an NGTCP2_ERR_ code). stateless_reset:
// the peer reset the connection; callback_error: the text of our own
// callback's failure, when one failed.
LibraryErrorEnd library_error_end(int liberr, bool stateless_reset, const std::optional<std::string>& callback_error);

// A failed TLS handshake: "certificate verification failed: <what GnuTLS
// says of the status>" when the certificate check failed (verify_status, the
// GnuTLS status bits, not 0), else "TLS handshake failed", then ": <GnuTLS's
// text of tls_error>" unless it is 0, then " (alert N)" for a TLS alert.
std::string tls_failure_text(unsigned verify_status, int tls_error, std::uint8_t alert);

}  // namespace tallyvane::quic
