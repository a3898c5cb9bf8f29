/*
 * Both checks choose the IP or host-name path by is_ip_literal and share one set of host flags, so
 * chain verification and the DER check match names alike.
 */
#include "core/net/tls_name.hpp"

#include <memory>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/net/ip_literal.hpp"

namespace tallyvane::tls {
namespace {

// Never fall back to the subject's common name, and accept no wildcard that covers only part of a
// label.
constexpr unsigned kHostFlags = X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;

}  // namespace

bool expect_server_name(X509_VERIFY_PARAM* param, const std::string& host) {
    // The host flags are set only on the name path; an IP literal is compared as an address.
    if (is_ip_literal(host)) return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
    X509_VERIFY_PARAM_set_hostflags(param, kHostFlags);
    return X509_VERIFY_PARAM_set1_host(param, host.data(), host.size()) == 1;
}

bool certificate_names(const unsigned char* der, std::size_t size, const std::string& host) {
    const unsigned char* p = der;
    // d2i_X509 advances p past what it reads, which leaves der itself unmoved; the unique_ptr
    // frees the certificate on every return.
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(size)), X509_free);
    if (!cert) return false;
    if (is_ip_literal(host)) return X509_check_ip_asc(cert.get(), host.c_str(), 0) == 1;
    return X509_check_host(cert.get(), host.data(), host.size(), kHostFlags, nullptr) == 1;
}

}  // namespace tallyvane::tls
