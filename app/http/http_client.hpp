// One HTTP exchange with the alert server on libcurl: a fresh transfer per
// call (no connection, DNS answer or TLS session outlives it), one total
// deadline, the proxy variables read again at every call, redirects followed
// here rather than by libcurl so that each hop is checked.
//
// What every exchange does:
// - The URL is read without guessing a scheme; only http and https are
//   spoken, for redirects too. A user name and password in the URL are sent
//   as basic authentication, only to the URL's own origin.
// - Headers: "Accept: */*"; no User-Agent, no Accept-Encoding, no Expect;
//   "Content-Type: application/json" with a JSON body; "X-API-Key" when a key
//   is given, sent only to the origin (scheme, host, port) of the first URL.
//   A key holding a control byte (below 0x20 but tab, or DEL) is refused
//   before anything is sent.
// - Redirects (301, 302, 303, 307, 308 with a Location) are followed up to
//   max_redirects in a row; one more fails. A redirect from https to http or
//   to a scheme other than http and https fails. 303, and 301 or 302 after a
//   POST, go on as a GET without the body.
// - TLS: the server certificate is verified against the system's trusted
//   roots (and extra_ca_pem, for the tests' own authority) and its host by
//   the certificate's subject alternative names only: a certificate that
//   names its host only in the subject's common name is refused.
// - Proxies: http_proxy / HTTP_PROXY for http URLs, https_proxy / HTTPS_PROXY
//   for https URLs, else all_proxy / ALL_PROXY; no_proxy / NO_PROXY lists the
//   hosts reached directly. The lower-case name wins when both are set.
// - The body is read only when the caller wants it for the status at hand;
//   otherwise the transfer stops after the response head. A body beyond
//   max_body_bytes fails as a body error.
//
// The transfer blocks, so it runs on a blocking lane of its own
// (core/rt/blocking.hpp): a slow server holds one thread of that lane, never
// a worker of the async run time. At most kMaxTransfers run at once; further
// calls wait their turn, oldest first, with their deadline running.
//
// An address holding a control character or a space is refused before
// anything is sent (core/net/url_text.hpp), with a WARN line saying why.
//
// The rules themselves are pure modules of their own, which this exchange
// feeds and asks: the response head's lines and the body decision
// (app/http/http_head.hpp), the redirect decision (app/http/http_redirect.hpp), a hop's
// header lines, proxy and certificate host (app/http/http_hop.hpp), and the
// outcome with its failure texts (app/http/http_outcome.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "app/http/http_outcome.hpp"
#include "core/runtime.hpp"

namespace tallyvane::http {

enum class Method { Get, Post, Delete };

// Transfers that run at once, each on a thread with its connection.
inline constexpr std::size_t kMaxTransfers = 32;

struct Request {
    Method method = Method::Get;
    std::string url;
    std::optional<std::string> api_key;    // "X-API-Key"; none or empty: no header
    std::optional<std::string> json_body;  // sent with "Content-Type: application/json"
    bool read_body_on_success = true;      // status 200 to 299
    bool read_body_on_failure = false;     // any other final status
};

struct Options {
    std::chrono::milliseconds total_timeout{10'000};  // the whole exchange, every hop
    int max_redirects = 10;
    std::size_t max_body_bytes = std::size_t{64} << 20;
    std::string extra_ca_pem;  // trusted besides the system roots
};

// The exchange on its blocking lane; the calling task waits without holding
// a worker thread.
rt::Task<Outcome> exchange(Request request, Options options);

// The same on the calling thread.
Outcome exchange_blocking(const Request& request, const Options& options);

}  // namespace tallyvane::http
