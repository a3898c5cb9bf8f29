/*
 * Builds a throwaway PKI in memory: a self-signed CA from a fresh P-256 key, then server
 * certificates signed by that CA key that differ only in subject and alternative names and all
 * share one server key. make_cert fills and signs each certificate, add_ext attaches its
 * extensions, and cert_pem and key_pem turn results into PEM text through memory BIOs. Every
 * OpenSSL object sits in a unique_ptr with its matching free function, so nothing leaks when check
 * throws a runtime_error partway.
 */
#include "tests/support/servers/test_ca.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tallyvane::test {
namespace {

// Turns an OpenSSL free function into a stateless deleter type, so each unique_ptr alias below
// frees its object with the right call.
template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

KeyPtr make_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names both issuer and subject so that values such as "hash" and "keyid" can be
    // computed from their keys; X509_add_ext stores a copy, hence the free right after.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// san: the subject alternative names of a server certificate, or nullptr for none.
CertPtr make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca,
                  const char* san = "IP:127.0.0.1,IP:::1,DNS:localhost") {
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    // The version field is zero-based: 2 means an X.509 v3 certificate, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // A null issuer makes the certificate self-signed: its issuer name is its own subject, and
    // make_test_pki passes the same key as issuer_key.
    X509* iss = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(iss));
    if (ca) {
        add_ext(cert.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(cert.get(), iss, NID_subject_key_identifier, "hash");
    } else {
        add_ext(cert.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert.get(), iss, NID_key_usage, "critical,digitalSignature");
        add_ext(cert.get(), iss, NID_ext_key_usage, "serverAuth");
        if (san) add_ext(cert.get(), iss, NID_subject_alt_name, san);
        // The key identifier is taken from the issuer's subject key identifier, which the CA
        // certificate gets from its "hash" extension above.
        add_ext(cert.get(), iss, NID_authority_key_identifier, "keyid");
    }
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
    return cert;
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    // A memory BIO's data is not NUL-terminated, so the returned length bounds the copy.
    const long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(n));
}

std::string cert_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
    return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Written unencrypted: no cipher and no passphrase.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
    return bio_text(bio.get());
}

}  // namespace

TestPki make_test_pki() {
    auto ca_key = make_key();
    auto ca = make_cert(ca_key.get(), "Tallyvane Test CA", nullptr, ca_key.get(), 1, true);
    auto server_key = make_key();
    auto server = make_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), 2, false);
    // A null san leaves the alternative-name extension out, so only the common name names the
    // host.
    auto cn_only = make_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), 3, false, nullptr);
    auto cn_only_ip = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 4, false, nullptr);
    auto wildcard = make_cert(server_key.get(), "wildcard", ca.get(), ca_key.get(), 5, false, "DNS:*.tls.localhost");
    auto partial =
        make_cert(server_key.get(), "partial wildcard", ca.get(), ca_key.get(), 6, false, "DNS:f*.tls.localhost");
    // Each certificate has its own serial, 1 to 6; the server key is written twice, so
    // server_key_pem and cn_only_key_pem hold the same text.
    return TestPki{cert_pem(ca.get()),       cert_pem(server.get()),    key_pem(server_key.get()),
                   cert_pem(cn_only.get()),  key_pem(server_key.get()), cert_pem(cn_only_ip.get()),
                   cert_pem(wildcard.get()), cert_pem(partial.get())};
}

}  // namespace tallyvane::test
