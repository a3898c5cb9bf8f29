// A certificate authority made at test time, with one server certificate for
// the loopback names (127.0.0.1, ::1, localhost) and one that names
// "localhost" only as its subject's common name (no subject alternative name),
// which a client must not take for the host's.
#pragma once

#include <string>

namespace tallyvane::test {

struct TestPki {
    std::string ca_cert_pem;
    std::string server_cert_pem;  // signed by the CA
    std::string server_key_pem;
    std::string cn_only_cert_pem;  // signed by the CA, CN "localhost", no SAN
    std::string cn_only_key_pem;
};

// A new CA and server certificates (EC P-256, valid from one hour ago for a day).
TestPki make_test_pki();

}  // namespace tallyvane::test
