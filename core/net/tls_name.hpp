// The one rule by which every TLS client of the program (the wss:// feeds,
// the REST calls and the QUIC alert feed) matches the server's certificate
// to the host it connects to, the rule browsers apply:
// - a host name is looked for among the certificate's DNS subject
//   alternative names only, never in the subject's common name;
// - a wildcard stands only for one whole leftmost label ("*.example.com"
//   names "feed.example.com"); a partial one ("f*.example.com") names
//   nothing;
// - an IP address is looked for among the certificate's IP addresses.
#pragma once

#include <cstddef>
#include <string>

#include <openssl/types.h>

namespace tallyvane::tls {

// Makes the chain verification that param belongs to check the server's
// certificate for host (a DNS name, or an IP address without brackets, port
// or zone) by the rule above. False when OpenSSL takes no such name.
bool expect_server_name(X509_VERIFY_PARAM* param, const std::string& host);

// The same check on a certificate given in DER form (as GnuTLS hands over
// the peer's own certificate); its chain is verified elsewhere.
bool certificate_names(const unsigned char* der, std::size_t size, const std::string& host);

}  // namespace tallyvane::tls
