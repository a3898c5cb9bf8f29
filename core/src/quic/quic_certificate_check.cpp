/*
 * Runs as the GnuTLS verify function of the session. It finds the ConnectionState through the
 * ngtcp2_crypto_conn_ref stored as the session pointer, checks the chain, then checks the server
 * name by the program's own rule, and stores the resulting status bits in verify_status_ for the
 * failure's text.
 */
#include "core/src/quic/quic_certificate_check.hpp"

#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "core/src/quic/quic_connection_state.hpp"
#include "core/net/tls_name.hpp"

namespace tallyvane::quic {

// A friend of ConnectionState: records what the check found.
struct CertificateCheck {
    static int verify_server(gnutls_session_t session) {
        auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
        auto* s = static_cast<ConnectionState*>(ref->user_data);
        unsigned status = 0;
        // When the check itself fails, as opposed to a bad certificate, the status is recorded as
        // plain GNUTLS_CERT_INVALID.
        if (gnutls_certificate_verify_peers(session, nullptr, 0, &status) < 0) {
            s->verify_status_ = GNUTLS_CERT_INVALID;
            return GNUTLS_E_CERTIFICATE_ERROR;
        }
        // The name is checked only after the chain passed, so a chain failure keeps its own bits.
        if (status == 0 && !names_server(session, s->server_name_))
            status = GNUTLS_CERT_INVALID | GNUTLS_CERT_UNEXPECTED_OWNER;
        s->verify_status_ = status;
        return status == 0 ? 0 : GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR;
    }

    // Whether the server's own certificate names the server.
    static bool names_server(gnutls_session_t session, const std::string& server_name) {
        unsigned count = 0;
        const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
        // No peer certificate means the name cannot match.
        if (certs == nullptr || count == 0) return false;
        return tls::certificate_names(certs[0].data, certs[0].size, server_name);
    }
};

int verify_server_certificate(gnutls_session_t session) { return CertificateCheck::verify_server(session); }

}  // namespace tallyvane::quic
