// What one hop of an exchange is sent with, without any I/O: the request's
// header lines, the check of the key as a header value, the proxy the
// environment names for the hop's scheme, and the host that the server's
// certificate must name. The exchange (app/http/http_client.cpp) hands these to
// libcurl.
//
//     request_header_lines(true, "k")  -> "Accept: */*", "User-Agent:", "Expect:",
//                                         "Content-Type: application/json", "X-API-Key: k"
//     certificate_host("[fe80::1%25eth0]") -> "fe80::1"
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::http {

// http and https, the only schemes spoken (lower-case, as the exchange reads
// them).
bool is_web_scheme(std::string_view scheme);

// False for a byte that no header value may hold: a control character other
// than the horizontal tab, or DEL.
bool valid_header_value(std::string_view value);

// The header lines of a request in libcurl's form: "Accept: */*"; "Name:"
// for a header libcurl would add (User-Agent, Expect), which removes it;
// "Content-Type: application/json" with a JSON body; "X-API-Key: <key>" for
// a key that is given and not empty, and "X-API-Key;" (sent as an empty
// header) for a key of blanks and tabs alone.
std::vector<std::string> request_header_lines(bool json_body, const std::optional<std::string>& key);

struct ProxyChoice {
    std::string proxy;     // "" for a direct connection
    std::string no_proxy;  // hosts reached directly
};

// The environment as the proxy choice reads it: the value of a variable, or
// null when it is not set. std::getenv.
using Environment = std::function<const char*(const char*)>;

// http_proxy / HTTP_PROXY for "http", https_proxy / HTTPS_PROXY for "https",
// else all_proxy / ALL_PROXY; no_proxy / NO_PROXY. The lower-case name wins
// when both are set; an empty value counts as not set.
ProxyChoice proxy_for(std::string_view scheme, const Environment& env);

// A proxy reached over TLS ("https://..."): the first TLS connection of a
// hop through it is the proxy's own.
bool proxy_speaks_tls(std::string_view proxy);

// The host of a URL as its server's certificate must name it: an address in
// brackets without them and without its zone id ("%25eth0"); a name as it is.
std::string certificate_host(std::string host);

}  // namespace tallyvane::http
