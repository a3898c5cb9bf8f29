// A certificate authority made at test time, with one server certificate for
// the loopback names (127.0.0.1, ::1, localhost), two more that name their
// host only in the subject's common name (no alternative names), as old
// servers' certificates did, and two wildcard ones for names under
// kWildcardDomain (which libcurl, and a hosts file, lead to loopback).
#pragma once

#include <string>

namespace tallyvane::test {

struct TestPki {
    std::string ca_cert_pem;
    std::string server_cert_pem;  // signed by the CA
    std::string server_key_pem;
    // No subject alternative names, CN=localhost and CN=127.0.0.1; both
    // use the server certificate's key (cn_only_key_pem holds it too).
    std::string cn_only_cert_pem;
    std::string cn_only_key_pem;
    std::string cn_only_ip_cert_pem;
    // The alternative name "*.tls.localhost" (a whole-label wildcard), and
    // "f*.tls.localhost" (a partial one, which names nothing); both use the
    // server certificate's key.
    std::string wildcard_cert_pem;
    std::string partial_wildcard_cert_pem;
};

inline constexpr const char* kWildcardDomain = "tls.localhost";

// A new CA and server certificates (EC P-256, valid from one hour ago for a day).
TestPki make_test_pki();

}  // namespace tallyvane::test
