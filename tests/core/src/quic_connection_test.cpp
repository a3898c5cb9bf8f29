// The QUIC client connection against our loopback test server: handshake and
// certificate checks, the control stream, server-opened streams, receive
// credit, idle timeout and close.
#include "core/src/quic/quic_connection.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/support/servers/quic_test_server.hpp"
#include "tests/support/servers/test_ca.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/wait.hpp"

namespace tallyvane {
namespace {

namespace asio = boost::asio;
using test::framed;
using test::QuicTestServer;
using test::QuicTestSession;
using test::QuicTestStream;
using namespace std::chrono_literals;

quic::ClientConfig test_config() {
    quic::ClientConfig c;
    c.alpn = "quillmere-alerts";
    c.extra_ca_file = test::quic_test_certificates().ca_file;
    return c;
}

// Builds the address from the server's actual port, so the address must match the family the
// server was bound to (the IPv6 cases pass "::1" for both).
asio::ip::udp::endpoint endpoint_of(const QuicTestServer& s, const char* addr = "127.0.0.1") {
    return {asio::ip::make_address(addr), s.port()};
}

// Runs body on a one-thread io_context until it completes (at most 20 s).
template <class Body>
void run(Body body) {
    // Each call gets a fresh io_context, so nothing queued by one test case outlives it into the
    // next.
    asio::io_context io;
    bool done = false;
    std::exception_ptr error;
    // The completion handler only records the outcome; failures thrown inside the coroutine are
    // carried out as an exception_ptr and rethrown on the test thread below.
    asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr e) {
        error = e;
        done = true;
    });
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done && std::chrono::steady_clock::now() < deadline) io.run_for(50ms);
    ASSERT_TRUE(done) << "coroutine did not finish";
    // Rethrown after the loop so a gtest failure or exception from the body is reported in this
    // test, not lost in the handler.
    if (error) std::rethrow_exception(error);
}

// Reads exactly n bytes; on a short or failed read the buffer keeps its zero fill and the reason
// goes to *status, so callers must check status, not the returned text.
rt::Task<std::string> read_all(quic::RecvStream& s, std::size_t n, Result<void>* status) {
    std::string out(n, '\0');
    *status = co_await s.read_exact({reinterpret_cast<std::uint8_t*>(out.data()), n});
    co_return out;
}

TEST(QuicConnection, HandshakeChecksCertificateNameAndProtocol) {
    struct Case {
        const char* what;
        bool other_name_cert;
        bool trust_test_ca;
        std::string server_alpn;
        std::string server_name;
        const char* bind;
        std::string error_part;  // empty: the handshake succeeds
    };
    // The last case fails with "closed by peer" rather than a certificate error: the certificate
    // is fine, and the peer ends the handshake because no protocol matches.
    const Case cases[] = {
        {"DNS name", false, true, "quillmere-alerts", "localhost", "127.0.0.1", ""},
        {"IPv4 address", false, true, "quillmere-alerts", "127.0.0.1", "127.0.0.1", ""},
        {"IPv6 address", false, true, "quillmere-alerts", "::1", "::1", ""},
        {"certificate for another name", true, true, "quillmere-alerts", "localhost", "127.0.0.1",
         "certificate verification failed"},
        {"address not in the certificate", true, true, "quillmere-alerts", "127.0.0.1", "127.0.0.1",
         "certificate verification failed"},
        {"untrusted authority", false, false, "quillmere-alerts", "localhost", "127.0.0.1",
         "certificate verification failed"},
        {"other protocol", false, true, "other-proto", "localhost", "127.0.0.1", "closed by peer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QuicTestServer::Options o;
        o.bind_address = c.bind;
        o.other_name_certificate = c.other_name_cert;
        o.alpn = c.server_alpn;
        QuicTestServer server(o);
        auto cfg = test_config();
        // Clearing the extra CA file leaves the client without the test authority, which is how
        // the "untrusted authority" case is produced.
        if (!c.trust_test_ca) cfg.extra_ca_file.clear();
        run([&](asio::any_io_executor ex) -> rt::Task<void> {
            auto conn = quic::Connection::start(ex, endpoint_of(server, c.bind), c.server_name, cfg);
            EXPECT_TRUE(conn.ok()) << conn.error();
            // Returns early so the handshake is never attempted on a connection that failed to
            // start.
            if (!conn) co_return;
            auto hs = co_await conn->handshake();
            if (c.error_part.empty()) {
                EXPECT_TRUE(hs.ok()) << hs.error();
            } else {
                EXPECT_FALSE(hs.ok());
                // Stops here on an unexpected success so error() is read only on a failed result.
                if (hs.ok()) co_return;
                EXPECT_NE(hs.error().find(c.error_part), std::string::npos) << hs.error();
            }
        });
    }
}

// As in a browser, a DNS name is looked for among the certificate's subject
// alternative names only: a certificate from the tests' own authority that
// names "localhost" only as its common name does not verify for it.
TEST(QuicConnection, ServerNameMustBeASubjectAlternativeName) {
    // A fresh authority and certificate pair per test; the client trusts only this authority,
    // through PEM text instead of the shared CA file.
    const test::TestPki pki = test::make_test_pki();
    for (bool cn_only : {false, true}) {
        SCOPED_TRACE(cn_only ? "common name only" : "alternative name");
        QuicTestServer::Options o;
        o.cert_pem = cn_only ? pki.cn_only_cert_pem : pki.server_cert_pem;
        o.key_pem = cn_only ? pki.cn_only_key_pem : pki.server_key_pem;
        QuicTestServer server(o);
        auto cfg = test_config();
        cfg.extra_ca_file.clear();
        cfg.extra_ca_pem = pki.ca_cert_pem;
        run([&](asio::any_io_executor ex) -> rt::Task<void> {
            auto conn = quic::Connection::start(ex, endpoint_of(server), "localhost", cfg);
            EXPECT_TRUE(conn.ok()) << conn.error();
            if (!conn) co_return;
            auto hs = co_await conn->handshake();
            if (!cn_only) {
                EXPECT_TRUE(hs.ok()) << hs.error();
            } else {
                EXPECT_FALSE(hs.ok());
                if (hs.ok()) co_return;
                // rfind with position 0 is a prefix test: the error must start with this text, not
                // merely contain it.
                EXPECT_EQ(hs.error().rfind("certificate verification failed: ", 0), 0u) << hs.error();
                EXPECT_NE(hs.error().find("does not match"), std::string::npos) << hs.error();
            }
        });
    }
}

TEST(QuicConnection, StartRefusesBadServerNames) {
    QuicTestServer server;
    // None of these names reaches the network: start() rejects them before any handshake, so the
    // io_context is never run.
    for (std::string name : {"", "bad name", "a..b", "-x.example", "x_y!"}) {
        asio::io_context io;
        auto conn = quic::Connection::start(io.get_executor(), endpoint_of(server), name, test_config());
        ASSERT_FALSE(conn.ok()) << name;
        // The rejected name is echoed verbatim, including the empty one, which gives "invalid
        // server name: ".
        EXPECT_EQ(conn.error(), "invalid server name: " + name);
    }
}

// The connection's UDP socket is close-on-exec: no program the process
// starts inherits the session.
TEST(QuicConnection, SocketIsCloseOnExec) {
    for (const char* bind : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(bind);
        QuicTestServer::Options o;
        o.bind_address = bind;
        QuicTestServer server(o);
        run([&](asio::any_io_executor ex) -> rt::Task<void> {
            auto conn = quic::Connection::start(ex, endpoint_of(server, bind), "localhost", test_config());
            EXPECT_TRUE(conn.ok()) << conn.error();
            if (!conn) co_return;
            auto hs = co_await conn->handshake();
            EXPECT_TRUE(hs.ok()) << hs.error();
            // Exactly one descriptor should be connected to the server port: the connection's own
            // socket.
            const auto fds = test::sockets_connected_to(server.port());
            EXPECT_EQ(fds.size(), 1u);
            for (int fd : fds) EXPECT_TRUE(test::is_close_on_exec(fd)) << fd;
        });
    }
}

TEST(QuicConnection, ControlStreamAndServerStreams) {
    QuicTestSession session;
    // The reply line is 16 bytes including its newline; "after" follows on the same stream and
    // must not be consumed by the 16-byte read.
    session.reply = "{\"status\":\"ok\"}\nafter";
    session.streams = {
        {framed("first"), QuicTestStream::End::Fin},
        {test::framed_as(20, "short"), QuicTestStream::End::Fin},
        {test::framed_as(100, "partial"), QuicTestStream::End::Reset},
        {std::string(300000, 'x'), QuicTestStream::End::Fin},
    };
    QuicTestServer::Options o;
    o.sessions = {session};
    QuicTestServer server(o);
    run([&](asio::any_io_executor ex) -> rt::Task<void> {
        auto conn = quic::Connection::start(ex, endpoint_of(server), "localhost", test_config());
        EXPECT_TRUE(conn.ok());
        if (!conn) co_return;
        EXPECT_TRUE((co_await conn->handshake()).ok());
        auto bidi = co_await conn->open_bidi();
        EXPECT_TRUE(bidi.ok());
        if (!bidi) co_return;
        EXPECT_TRUE((co_await bidi->send.write_all("login\n")).ok());
        Result<void> st;
        auto reply = co_await read_all(bidi->recv, 16, &st);
        EXPECT_TRUE(st.ok());
        EXPECT_EQ(reply, "{\"status\":\"ok\"}\n");

        // 1: a whole message.
        auto s1 = co_await conn->accept_uni();
        EXPECT_TRUE(s1.ok());
        // 9 bytes are a 4-byte length prefix plus "first", hence substr(4) below.
        auto head = co_await read_all(*s1, 9, &st);
        EXPECT_TRUE(st.ok());
        EXPECT_EQ(head.substr(4), "first");
        // 2: announces more than it carries.
        auto s2 = co_await conn->accept_uni();
        // The 4-byte prefix announces 20 payload bytes, but only 5 follow before FIN, so the
        // 10-byte read runs out.
        co_await read_all(*s2, 4, &st);
        EXPECT_TRUE(st.ok());
        co_await read_all(*s2, 10, &st);
        EXPECT_EQ(st.error(), "stream finished early");
        // 3: reset by the server (possibly before any data arrived here).
        auto s3 = co_await conn->accept_uni();
        EXPECT_TRUE(s3.ok());
        // 104 is the 4-byte prefix plus the 100 announced bytes; the reset arrives first and its
        // code, 7, shows in the error.
        co_await read_all(*s3, 104, &st);
        EXPECT_EQ(st.error(), "stream reset by peer: error 7");
        // 4: more than one packet, read in pieces.
        auto s4 = co_await conn->accept_uni();
        // This stream is raw, unframed bytes; 300000 spans many packets, and two reads of 100000
        // and 200000 must join to the exact original.
        auto a = co_await read_all(*s4, 100000, &st);
        EXPECT_TRUE(st.ok());
        auto b = co_await read_all(*s4, 200000, &st);
        EXPECT_TRUE(st.ok());
        EXPECT_EQ(a + b, std::string(300000, 'x'));

        // Written after every server stream has been read, so the server sees "pong\n" as the only
        // control bytes after the login.
        EXPECT_TRUE((co_await bidi->send.write_all("pong\n")).ok());
        conn->close(0, "shutdown");
    });
    // The close is sent asynchronously after run() returns, so the server's record is polled for
    // instead of read at once.
    ASSERT_TRUE(test::wait_until([&] { return !server.closes().empty(); }));
    EXPECT_EQ(server.logins(), std::vector<std::string>{"login"});
    EXPECT_EQ(server.control_after_login(0), "pong\n");
    auto close = server.closes().front();
    EXPECT_TRUE(close.application);
    EXPECT_EQ(close.code, 0u);
    EXPECT_EQ(close.reason, "shutdown");
}

TEST(QuicConnection, ServerStreamsWaitForTheClientToLetGo) {
    // The client allows 100 open streams; the server wants to send 150.
    QuicTestSession session;
    // Each stream carries 1000 bytes plus the 4-byte prefix, read below as 1004 bytes.
    for (int i = 0; i < 150; ++i) session.streams.push_back({framed(std::string(1000, 'a')), QuicTestStream::End::Fin});
    QuicTestServer::Options o;
    o.sessions = {session};
    QuicTestServer server(o);
    run([&](asio::any_io_executor ex) -> rt::Task<void> {
        auto conn = quic::Connection::start(ex, endpoint_of(server), "localhost", test_config());
        EXPECT_TRUE((co_await conn->handshake()).ok());
        auto bidi = co_await conn->open_bidi();
        EXPECT_TRUE((co_await bidi->send.write_all("login\n")).ok());
        // Give the server time to open all the streams it may.
        asio::steady_timer t(ex, 300ms);
        co_await t.async_wait(asio::use_awaitable);
        // Before the client accepts any stream, the server can have opened only the 100 streams
        // the client allows; the other 50 wait for credit returned as streams are consumed.
        EXPECT_EQ(server.streams_delivered(), 100);
        for (int i = 0; i < 150; ++i) {
            auto s = co_await conn->accept_uni();
            EXPECT_TRUE(s.ok());
            if (!s) co_return;
            Result<void> st;
            auto body = co_await read_all(*s, 1004, &st);
            EXPECT_TRUE(st.ok()) << i;
        }
        // The last acknowledgements go out with the connection still open.
        for (int i = 0; i < 200 && server.streams_delivered() < 150; ++i) {
            asio::steady_timer pause(ex, 10ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
        EXPECT_EQ(server.streams_delivered(), 150);
    });
}

TEST(QuicConnection, IdleServerEndsTheConnectionWithATimeout) {
    QuicTestServer server;
    auto cfg = test_config();
    // With no server streams, accept_uni can end only through this 300 ms idle timeout.
    cfg.idle_timeout = 300ms;
    run([&](asio::any_io_executor ex) -> rt::Task<void> {
        auto conn = quic::Connection::start(ex, endpoint_of(server), "localhost", cfg);
        EXPECT_TRUE((co_await conn->handshake()).ok());
        auto start = std::chrono::steady_clock::now();
        auto s = co_await conn->accept_uni();
        EXPECT_FALSE(s.ok());
        if (s.ok()) co_return;
        EXPECT_EQ(s.error(), "timed out");
        // The 5 s bound leaves a wide margin over 300 ms while still failing a client that ignores
        // its idle timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    });
}

TEST(QuicConnection, ServerCloseEndsWaitingOperations) {
    QuicTestServer server;
    run([&](asio::any_io_executor ex) -> rt::Task<void> {
        auto conn = quic::Connection::start(ex, endpoint_of(server), "localhost", test_config());
        EXPECT_TRUE((co_await conn->handshake()).ok());
        auto bidi = co_await conn->open_bidi();
        EXPECT_TRUE((co_await bidi->send.write_all("login\n")).ok());
        // The close is issued only after the server has recorded the login, so it reaches an
        // established session that has an accept_uni waiting.
        EXPECT_TRUE(test::wait_until([&] { return !server.logins().empty(); }));
        server.close_newest(42, "going away");
        auto s = co_await conn->accept_uni();
        EXPECT_FALSE(s.ok());
        if (s.ok()) co_return;
        // A peer's application close reports its code and reason text in the error of the waiting
        // operation.
        EXPECT_EQ(s.error(), "closed by peer: application error 42: going away");
    });
}

}  // namespace
}  // namespace tallyvane
