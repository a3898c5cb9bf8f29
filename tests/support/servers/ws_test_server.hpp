// A loopback WebSocket server for the feed tests: the alert, pattern and news
// feeds ("/api/ws/alerts", "/api/ws/patterns", "/api/ws/news") on 127.0.0.1 and
// a port chosen at run time, plain or TLS (certificate from a CA made at test
// time), with scripted plain HTTP replies for REST paths beside them. Each
// connection runs a script (frames to send, pauses, waits for the client's
// answers); everything the client sends is recorded. A script can also play
// a hostile server: frames the framing code would refuse to send, and a
// connection held open after a close.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::test {

inline constexpr const char* kAlertsPath = "/api/ws/alerts";
inline constexpr const char* kPatternsPath = "/api/ws/patterns";
inline constexpr const char* kNewsPath = "/api/ws/news";

struct ServerStep {
    enum class Kind { Text, Binary, Ping, Pong, Close, Sleep, AwaitReceived, Drop, Repeat, Raw };
    Kind kind = Kind::Sleep;
    std::string data;
    std::optional<std::uint16_t> code;
    std::chrono::milliseconds duration{0};
    std::size_t count = 0;

    static ServerStep text(std::string t) { return {Kind::Text, std::move(t), {}, {}, 0}; }
    static ServerStep binary(std::string b) { return {Kind::Binary, std::move(b), {}, {}, 0}; }
    static ServerStep ping(std::string payload) { return {Kind::Ping, std::move(payload), {}, {}, 0}; }
    static ServerStep pong(std::string payload) { return {Kind::Pong, std::move(payload), {}, {}, 0}; }
    // A close frame with a code and reason, or without any (no code).
    static ServerStep close(std::optional<std::uint16_t> code = {}, std::string reason = {}) {
        return {Kind::Close, std::move(reason), code, {}, 0};
    }
    static ServerStep sleep(std::chrono::milliseconds d) { return {Kind::Sleep, {}, {}, d, 0}; }
    // Waits (at most 5 s) until the client has sent n frames on this connection.
    static ServerStep await_received(std::size_t n) { return {Kind::AwaitReceived, {}, {}, {}, n}; }
    // Ends the TCP connection without a close frame.
    static ServerStep drop() { return {Kind::Drop, {}, {}, {}, 0}; }
    // Sends the text n times as fast as the client takes it.
    static ServerStep repeat(std::string t, std::size_t n) { return {Kind::Repeat, std::move(t), {}, {}, n}; }
    // Writes the bytes as they are, below the WebSocket framing (see
    // server_frame): frames that break the protocol.
    static ServerStep raw(std::string bytes) { return {Kind::Raw, std::move(bytes), {}, {}, 0}; }
};

// One unmasked, final frame as a server sends it, with any opcode and payload
// (no check that they make sense).
std::string server_frame(std::uint8_t opcode, const std::string& payload);
// The payload of a close frame: the code in two bytes, then the reason.
std::string close_payload(std::uint16_t code, const std::string& reason);

struct ConnectionScript {
    // Answer the upgrade with this HTTP status (and close) instead of 101.
    int reject_status = 0;
    // After the last step the connection stays open, recording what the
    // client sends, until the client ends it (or steps pushed later run).
    std::vector<ServerStep> steps;
    // A server that never ends the connection itself: nothing the client
    // sends is answered (not even its close); its bytes are only recorded
    // raw, and the connection stays open until the client closes the TCP
    // connection. Close it from the script with raw frames.
    bool hold = false;
    // Read the upgrade request and never answer it: the connection stays
    // open, silent, until the client ends it (a stuck server).
    bool never_answer = false;
};

struct ReceivedFrame {
    enum class Kind { Text, Binary, Ping, Pong, Close };
    Kind kind;
    std::string data;                   // text, bytes, payload or close reason
    std::optional<std::uint16_t> code;  // Close: the code, when the frame had one
};

struct ConnectionRecord {
    std::string path;                    // request path without the query
    std::string target;                  // path and query as requested
    std::optional<std::string> api_key;  // value of the "api_key" query parameter
    bool upgraded = false;
    bool ended = false;
    std::vector<ReceivedFrame> received;
    std::string raw_received;                          // hold: the client's bytes as sent
    std::chrono::steady_clock::time_point steps_done;  // when the script's last step was written
    std::chrono::steady_clock::time_point ended_at;    // when the connection ended
};

// One answer of a REST handler (serve_http with a handler).
struct HttpAnswer {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};
// Called on the server's thread with the method, the target (path and query
// as requested) and the body of a plain HTTP request; none leaves it to the
// 404 answer.
using HttpHandler =
    std::function<std::optional<HttpAnswer>(std::string_view method, std::string_view target, std::string_view body)>;

// Thrown by a WsTestServer given a port where something listens already.
struct PortInUse : std::runtime_error {
    explicit PortInUse(std::uint16_t p);
    std::uint16_t port;
};

class WsTestServer {
public:
    struct Options {
        bool tls = false;
        // Serves a certificate that names "localhost" only as its subject's
        // common name, with no subject alternative name.
        bool cn_only_certificate = false;
        // 0: a free port chosen by the system.
        std::uint16_t port = 0;
        // Serves a certificate named only "*.tls.localhost" (Whole) or
        // "f*.tls.localhost" (Partial), from test_ca.hpp.
        enum class Wildcard { None, Whole, Partial } wildcard = Wildcard::None;
    };
    WsTestServer();
    explicit WsTestServer(Options options);
    ~WsTestServer();
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;

    std::uint16_t port() const;
    // "ws://127.0.0.1:PORT" or "wss://127.0.0.1:PORT".
    std::string ws_base() const;
    // "http://127.0.0.1:PORT" (or https), the API base URL that leads to this server.
    std::string http_base() const;
    std::string url(const std::string& path) const { return ws_base() + path; }
    // The CA that signed the server certificate (TLS only).
    const std::string& ca_pem() const;

    // Scripts for the connections to path: the n-th connection runs the n-th
    // script; once they are used up the last one repeats. Without a script a
    // connection is upgraded and held open.
    void set_scripts(const std::string& path, std::vector<ConnectionScript> scripts);
    // Runs steps on the newest open connection to path after its script.
    // False when there is none.
    bool push(const std::string& path, std::vector<ServerStep> steps);
    // Answers plain HTTP requests (not upgrades) for path (without its query)
    // with the status and a JSON body: the REST API beside the feeds, at the
    // same base URL. Other paths are refused with 404.
    void serve_http(const std::string& path, int status, std::string json_body);
    // Answers the plain HTTP requests of every other path through handler.
    void serve_http(HttpHandler handler);
    // Stops accepting: later connection attempts are refused.
    void stop_listening();

    std::vector<ConnectionRecord> connections() const;
    std::vector<ConnectionRecord> connections(const std::string& path) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
std::uint16_t closed_port();

// The value of a query parameter of a request target, percent-decoded; none
// when the target has no such parameter.
std::optional<std::string> query_param(std::string_view target, std::string_view name);
// The text with every %XX escape decoded (other bytes as they are).
std::string percent_decode(std::string_view text);

}  // namespace tallyvane::test
