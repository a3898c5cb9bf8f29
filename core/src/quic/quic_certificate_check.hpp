// The check of the server's certificate in the QUIC connection's TLS
// handshake (GnuTLS's verify function of the session).
#pragma once

#include <gnutls/gnutls.h>

namespace tallyvane::quic {

// The chain against the trust roots, as GnuTLS checks it; then the server
// name (a DNS name, or an IP address matched against the certificate's IP
// addresses) by the name rule of every TLS client of the program
// (core/net/tls_name.hpp), in place of GnuTLS's own, which falls back to the
// subject's common name when the certificate lists no DNS name. What it
// found (GnuTLS status bits) is kept in the session's ConnectionState (the
// user data of the session's ngtcp2_crypto_conn_ref) for the failure's text.
// 0 accepts the certificate.
int verify_server_certificate(gnutls_session_t session);

}  // namespace tallyvane::quic
