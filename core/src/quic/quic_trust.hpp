// The trust roots with which the QUIC connection checks server certificates.
// Reading the system's trust store takes tens of milliseconds, so the parsed
// store is made once per process (per extra authority file and text) and
// shared by the sessions, which only read it.
#pragma once

#include <memory>
#include <string>

#include <gnutls/gnutls.h>

#include "types/result.hpp"

namespace tallyvane::quic {

// GnuTLS certificate credentials: the trust roots of a session.
class Credentials {
public:
    Credentials() { gnutls_certificate_allocate_credentials(&cred_); }
    ~Credentials() { gnutls_certificate_free_credentials(cred_); }
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    gnutls_certificate_credentials_t get() const { return cred_; }

private:
    gnutls_certificate_credentials_t cred_ = nullptr;
};

// The system's trust roots, with the authorities of the PEM file
// extra_ca_file and the PEM text extra_ca_pem besides (either may be empty).
// Thread-safe; the first call for a pair reads the stores, later ones share
// its result. Fails with the text of the store that could not be read.
Result<std::shared_ptr<Credentials>> trust_credentials(const std::string& extra_ca_file,
                                                       const std::string& extra_ca_pem);

}  // namespace tallyvane::quic
