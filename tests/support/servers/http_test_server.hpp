// A loopback HTTP/1.1 server for the REST tests, plain or TLS (certificates
// from a CA made at test time): replies scripted per path (status, headers,
// body, a pause before the head, a body sent slowly in pieces, a reply held
// until the test releases it, a connection closed without a reply), and a
// record of every request as it arrived, raw head included. It also serves
// as an HTTP proxy: a request whose target is an absolute URL is answered by
// the path of that URL, the target recorded as sent.
//
// One thread accepts, one thread serves each connection; every reply closes
// its connection.
//
//   test::HttpTestServer server;
//   server.on("/api/alerts/recent", test::HttpReply::json("[]"));
//   ... request server.base() + "/api/alerts/recent?limit=5" ...
//   server.requests("/api/alerts/recent")[0].header("X-API-Key");
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/test_env.hpp"

namespace tallyvane::test {

// Every proxy variable unset while it lives, so that a proxy of the machine
// the tests run on takes no part in their loopback calls.
struct NoProxyEnv {
    ScopedEnv vars[8] = {{"http_proxy", nullptr},  {"HTTP_PROXY", nullptr}, {"https_proxy", nullptr},
                         {"HTTPS_PROXY", nullptr}, {"all_proxy", nullptr},  {"ALL_PROXY", nullptr},
                         {"no_proxy", nullptr},    {"NO_PROXY", nullptr}};
};

struct HttpReply {
    int status = 200;
    std::string reason = "Reason";  // the client has its own phrases
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Content-Length is written unless false; the body then ends with the
    // connection.
    bool content_length = true;
    std::chrono::milliseconds head_pause{0};  // before the status line
    // When not empty, the body is sent in this many pieces, each after
    // body_pause.
    std::size_t body_pieces = 0;
    std::chrono::milliseconds body_pause{0};
    bool hold = false;      // waits for HttpTestServer::release() before the head
    bool no_reply = false;  // reads the request, then closes the connection
    // When not empty: written as it is in place of the reply (after the
    // pause), then the connection closes: a peer that does not speak HTTP.
    std::string raw;

    static HttpReply json(std::string body, int status = 200);
    static HttpReply status_only(int status, std::string body = {});
    static HttpReply redirect(int status, std::string location);
    static HttpReply raw_bytes(std::string bytes);
};

struct HttpRequestRecord {
    std::string method;
    std::string target;  // as sent: origin form, or an absolute URL through a proxy
    std::string path;    // the target's path, without query
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
    std::string body;
    std::string raw_head;  // request line and headers, "\r\n" line ends included
    // From the accepted connection (the server's thread for it started, the
    // request read) to the reply's last byte: the server's own part of the
    // exchange.
    std::chrono::nanoseconds server_time{0};

    // The first header of that name (any case), or none.
    std::optional<std::string> header(std::string_view name) const;
};

class HttpTestServer {
public:
    // Wildcard and PartialWildcard: named only "*.tls.localhost" or
    // "f*.tls.localhost" (test_ca.hpp).
    enum class Certificate { AltNames, CommonNameOnly, CommonNameIpOnly, Wildcard, PartialWildcard };
    struct Options {
        bool tls = false;
        Certificate certificate = Certificate::AltNames;
    };
    HttpTestServer();
    explicit HttpTestServer(Options options);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" (https with TLS), or with another host name
    // for the same server ("localhost").
    std::string base(const std::string& host = "127.0.0.1") const;
    const std::string& ca_pem() const;

    // The replies for requests to path: the n-th request gets the n-th reply,
    // the last one repeats. A path without replies gets 404 with no body.
    void on(const std::string& path, std::vector<HttpReply> replies);
    void on(const std::string& path, HttpReply reply) { on(path, std::vector<HttpReply>{std::move(reply)}); }
    // Lets every held reply go, now and from now on.
    void release();

    std::vector<HttpRequestRecord> requests() const;
    std::vector<HttpRequestRecord> requests(const std::string& path) const;
    // The server_time of every request so far, in order (zero while its
    // reply is still going out).
    std::vector<std::chrono::nanoseconds> server_times() const;
    // Connections accepted so far (TLS handshakes that failed included).
    std::size_t connections() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tallyvane::test
