// A WebSocket address ("ws://host[:port]/path?query" or "wss://...") read
// into what the connection needs, without any I/O: the host to look up, the
// port, the Host header and the request target of the upgrade.
#pragma once

#include <string>
#include <string_view>

#include "types/result.hpp"

namespace tallyvane::ws {

struct Url {
    bool tls = false;         // "wss://"
    std::string host;         // without brackets
    std::string host_header;  // as sent in the Host header
    std::string port;         // decimal; 80 or 443 when the address gives none
    std::string target;       // path and query
};

// Reads url. The scheme is "ws" or "wss" in any case; user information
// before the host ("user:pass@") is left out; an IPv6 address is written in
// brackets (and is bracketed again in the Host header, which names the port
// only when the address gives one other than the scheme's); the fragment is
// dropped and an empty path is "/". Fails with "URL error: <what>": a
// control character or space anywhere (url_character_problem's text), a
// scheme other than ws or wss ("URL scheme not supported"), no "://"
// ("relative URL without a base"), a bracket left open or followed by
// anything but a port ("invalid IPv6 address"), no host ("empty host"), a
// port that is not a decimal number up to 65535 ("invalid port number").
Result<Url> parse_url(std::string_view url);

}  // namespace tallyvane::ws
