// A scripted QUIC alert server on loopback for the client's tests and
// benchmarks: TLS 1.3 with a certificate from a test certificate authority
// made at test time, one control stream opened by the client, messages on
// unidirectional streams opened by the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::test {

// Files of the test certificate authority and two server certificates
// signed by it, made once per process with the openssl command.
struct QuicTestCertificates {
    std::string ca_file;
    // For "localhost", 127.0.0.1 and ::1.
    std::string cert_file, key_file;
    // For "other.invalid" only.
    std::string other_cert_file, other_key_file;
};
const QuicTestCertificates& quic_test_certificates();

// One message stream: the bytes the server writes, and how the stream ends.
struct QuicTestStream {
    enum class End { Fin, Reset, Open };
    std::string bytes;
    End end = End::Fin;
    // When not 0: the bytes go out this many at a time, one piece every
    // trickle_pause (a stream that keeps delivering, slowly).
    std::size_t trickle = 0;
    std::chrono::milliseconds trickle_pause{0};
    // When not 0: the stream is opened in its turn (it takes its number) but
    // nothing of it goes out before this long has passed, as when its first
    // packets were lost and are sent again; the streams opened after it go
    // out meanwhile.
    std::chrono::milliseconds hold{0};
};

// 4-byte big-endian length of payload, then payload.
std::string framed(std::string_view payload);
// A stream that announces length but carries only payload.
std::string framed_as(std::uint32_t length, std::string_view payload);

// What the server does on one connection once the login line arrived.
struct QuicTestSession {
    // Written on the control stream after the login line; nullopt writes nothing.
    std::optional<std::string> reply = std::string("{\"status\":\"ok\"}\n");
    // Ends the server's side of the control stream after the reply.
    bool end_control_after_reply = false;
    // Message streams opened after the reply, in order. A stream with no
    // bytes that ends Open is opened and never written to: nothing of it
    // goes out.
    std::vector<QuicTestStream> streams;
};

class QuicTestServer {
public:
    struct Options {
        std::string bind_address = "127.0.0.1";
        // Serves the certificate for "other.invalid".
        bool other_name_certificate = false;
        // A certificate and key (PEM) served instead of the two above, for
        // example one of test_ca's.
        std::string cert_pem, key_pem;
        // Reads and discards every packet: a server that never answers.
        bool drop_all = false;
        std::string alpn = "quillmere-alerts";
        // Session i follows sessions[i]; later sessions follow the last one.
        std::vector<QuicTestSession> sessions{QuicTestSession{}};
    };

    struct PeerClose {
        bool application = false;
        std::uint64_t code = 0;
        std::string reason;
    };

    explicit QuicTestServer(Options options);
    QuicTestServer();
    ~QuicTestServer();
    QuicTestServer(const QuicTestServer&) = delete;
    QuicTestServer& operator=(const QuicTestServer&) = delete;

    std::uint16_t port() const;
    // "quic://127.0.0.1:PORT" (or "quic://[::1]:PORT").
    std::string url() const;

    // Opens one more message stream on the newest connection.
    void push_stream(QuicTestStream stream);
    // Closes the newest connection with an application error.
    void close_newest(std::uint64_t code, std::string reason);

    // Connections the server accepted (first packets seen).
    int connections() const;
    // The login line of each connection that sent one, without its line feed.
    std::vector<std::string> logins() const;
    // Bytes received on the control stream of connection i after the login line.
    std::string control_after_login(std::size_t i) const;
    // Closes received from clients, in order.
    std::vector<PeerClose> closes() const;
    // Message streams whose data the client acknowledged in full.
    int streams_delivered() const;
    // Datagrams received (also when dropping).
    int datagrams() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tallyvane::test
