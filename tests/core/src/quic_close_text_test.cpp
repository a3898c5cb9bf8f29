// How a QUIC connection's end is told, without I/O: the peer's close, what
// each library error does and its text, and a failed TLS handshake.
#include "core/src/quic/protocol/quic_close_text.hpp"

#include <gtest/gtest.h>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>

#include <optional>
#include <string>

namespace tallyvane::quic {
namespace {

TEST(QuicCloseText, ThePeersClose) {
    struct Case {
        bool application;
        std::uint64_t code;
        std::string reason;
        std::string text;
    } cases[] = {
        {true, 42, "bye", "closed by peer: application error 42: bye"},
        {true, 0, "", "closed by peer: application error 0"},
        {false, 0, "", "closed by peer"},
        {false, 0, "going away", "closed by peer: going away"},
        {false, 0x100, "", "closed by peer: TLS alert 0"},
        {false, 0x128, "", "closed by peer: TLS alert 40"},
        {false, 0x1ff, "", "closed by peer: TLS alert 255"},
        {false, 0x200, "", "closed by peer: transport error 0x200"},
        {false, 0xa, "no", "closed by peer: transport error 0xa: no"},
    };
    for (const auto& c : cases) EXPECT_EQ(peer_close_text(c.application, c.code, c.reason), c.text);
}

TEST(QuicCloseText, WhatALibraryErrorDoes) {
    using How = LibraryErrorEnd::How;
    const std::optional<std::string> none;
    const std::optional<std::string> ours = std::string("the server did not accept the protocol x");
    struct Case {
        const char* what;
        int liberr;
        bool stateless_reset;
        const std::optional<std::string>& callback_error;
        How how;
        std::string text;
    } cases[] = {
        {"draining", NGTCP2_ERR_DRAINING, false, none, How::PeerClose, ""},
        {"draining after a stateless reset", NGTCP2_ERR_DRAINING, true, none, How::Fail, "reset by peer"},
        {"closing", NGTCP2_ERR_CLOSING, false, none, How::Fail, "connection closed"},
        {"dropped", NGTCP2_ERR_DROP_CONN, false, none, How::Fail, "connection dropped"},
        {"idle", NGTCP2_ERR_IDLE_CLOSE, false, none, How::Fail, "timed out"},
        {"handshake timeout", NGTCP2_ERR_HANDSHAKE_TIMEOUT, false, none, How::Fail, "timed out"},
        {"version", NGTCP2_ERR_RECV_VERSION_NEGOTIATION, false, none, How::Fail,
         "the server does not support QUIC version 1"},
        {"TLS", NGTCP2_ERR_CRYPTO, false, none, How::TlsFailure, ""},
        {"our callback, with its text", NGTCP2_ERR_CALLBACK_FAILURE, false, ours, How::Close, *ours},
        {"a callback without a text", NGTCP2_ERR_CALLBACK_FAILURE, false, none, How::Close,
         ngtcp2_strerror(NGTCP2_ERR_CALLBACK_FAILURE)},
        {"anything else", NGTCP2_ERR_PROTO, false, ours, How::Close, ngtcp2_strerror(NGTCP2_ERR_PROTO)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto end = library_error_end(c.liberr, c.stateless_reset, c.callback_error);
        EXPECT_EQ(end.how, c.how);
        EXPECT_EQ(end.text, c.text);
    }
}

TEST(QuicCloseText, AFailedTlsHandshake) {
    struct Case {
        unsigned status;
        int tls_error;
        std::uint8_t alert;
        std::string text;
    } cases[] = {
        {0, 0, 0, "TLS handshake failed"},
        {0, 0, 40, "TLS handshake failed (alert 40)"},
        {0, GNUTLS_E_NO_CIPHER_SUITES, 0,
         std::string("TLS handshake failed: ") + gnutls_strerror(GNUTLS_E_NO_CIPHER_SUITES)},
        {0, GNUTLS_E_NO_CIPHER_SUITES, 71,
         std::string("TLS handshake failed: ") + gnutls_strerror(GNUTLS_E_NO_CIPHER_SUITES) + " (alert 71)"},
    };
    for (const auto& c : cases) EXPECT_EQ(tls_failure_text(c.status, c.tls_error, c.alert), c.text);

    // A failed certificate check says so first, with GnuTLS's words for the
    // status, whatever the handshake's error.
    const std::string name = tls_failure_text(GNUTLS_CERT_INVALID | GNUTLS_CERT_UNEXPECTED_OWNER, 1, 42);
    EXPECT_EQ(name.rfind("certificate verification failed: ", 0), 0u) << name;
    EXPECT_NE(name.find("name"), std::string::npos) << name;
    EXPECT_EQ(name.find("alert"), std::string::npos) << name;
}

}  // namespace
}  // namespace tallyvane::quic
