#include "core/src/quic/quic_trust.hpp"

#include <map>
#include <mutex>
#include <utility>

#include <gnutls/x509.h>

namespace tallyvane::quic {

Result<std::shared_ptr<Credentials>> trust_credentials(const std::string& extra_ca_file,
                                                       const std::string& extra_ca_pem) {
    static std::mutex mu;
    static std::map<std::pair<std::string, std::string>, std::shared_ptr<Credentials>> cache;
    std::lock_guard lock(mu);
    auto key = std::make_pair(extra_ca_file, extra_ca_pem);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto cred = std::make_shared<Credentials>();
    if (!cred->get()) return make_error("TLS credentials could not be allocated");
    int rv = gnutls_certificate_set_x509_system_trust(cred->get());
    if (rv < 0) return make_error(std::string("failed to load the system's trust roots: ") + gnutls_strerror(rv));
    if (!extra_ca_file.empty()) {
        rv = gnutls_certificate_set_x509_trust_file(cred->get(), extra_ca_file.c_str(), GNUTLS_X509_FMT_PEM);
        if (rv < 0) return make_error(std::string("failed to load trusted certificates: ") + gnutls_strerror(rv));
    }
    if (!extra_ca_pem.empty()) {
        gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(extra_ca_pem.data())),
                           static_cast<unsigned>(extra_ca_pem.size())};
        rv = gnutls_certificate_set_x509_trust_mem(cred->get(), &pem, GNUTLS_X509_FMT_PEM);
        if (rv < 0) return make_error(std::string("failed to load trusted certificates: ") + gnutls_strerror(rv));
    }
    cache.emplace(key, cred);
    return cred;
}

}  // namespace tallyvane::quic
