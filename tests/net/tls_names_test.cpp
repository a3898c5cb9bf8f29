// The one rule for a certificate's name, on every TLS client of the program:
// the REST calls (https), the WebSocket feeds (wss) and the QUIC alert feed.
// Each meets our own loopback server with a certificate from the tests' own
// authority that names "*.tls.localhost" (a whole-label wildcard, which names
// "feed.tls.localhost") or "f*.tls.localhost" (a partial one, which names
// nothing), and connects to the first only.
//
// "feed.tls.localhost" must lead to 127.0.0.1. libcurl leads every name
// under "localhost" there itself, and the QUIC connection is given its
// address and its server name apart; the WebSocket client asks the system's
// resolver, so this program gives itself a hosts file of its own that names
// it (a private mount namespace, made in main before any thread starts).
// Where no such namespace can be made, the WebSocket case is skipped; no
// name is ever looked up outside the machine.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "app/http/http_client.hpp"
#include "core/src/quic/quic_connection.hpp"
#include "core/src/ws/ws_transport.hpp"
#include "core/net/tls_name.hpp"
#include "tests/support/servers/http_test_server.hpp"
#include "tests/support/servers/quic_test_server.hpp"
#include "tests/support/servers/test_ca.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/ws_run.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* kHost = "feed.tls.localhost";

// Why the hosts file of our own could not be had; empty when it is in place.
std::string g_no_hosts_file = "not tried";

bool write_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A private mount namespace in which /etc/hosts also names kHost. As root
// the namespace is made directly; otherwise a user namespace of our own
// grants the right to make it.
std::string use_own_hosts_file() {
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("no mount namespace of its own: ") + std::strerror(errno);
        if (!write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return std::string("cannot map the user namespace: ") + std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    char path[] = "/tmp/tallyvane-hosts-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return std::string("no temporary file: ") + std::strerror(errno);
    const std::string hosts = "127.0.0.1 localhost\n::1 localhost\n127.0.0.1 " + std::string(kHost) + "\n";
    const bool written = ::write(fd, hosts.data(), hosts.size()) == static_cast<ssize_t>(hosts.size());
    ::close(fd);
    std::string failure;
    if (!written) failure = "cannot write the hosts file";
    else if (::mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        failure = std::string("cannot put the hosts file in place: ") + std::strerror(errno);
    ::unlink(path);  // the mount keeps the file
    return failure;
}

// The DER form of a PEM certificate.
std::string der_of(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                     X509_free);
    if (!cert) return {};
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert.get(), &out);
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return der;
}

TEST(TlsName, OneRuleForEveryName) {
    const test::TestPki pki = test::make_test_pki();
    struct Case {
        const std::string* cert;
        std::string host;
        bool named;
    };
    const Case cases[] = {
        {&pki.server_cert_pem, "localhost", true},
        {&pki.server_cert_pem, "LOCALHOST", true},
        {&pki.server_cert_pem, "127.0.0.1", true},
        {&pki.server_cert_pem, "::1", true},
        {&pki.server_cert_pem, "127.0.0.2", false},
        {&pki.server_cert_pem, "other.localhost", false},
        // The subject's common name never counts.
        {&pki.cn_only_cert_pem, "localhost", false},
        {&pki.cn_only_ip_cert_pem, "127.0.0.1", false},
        // A wildcard stands for one whole label.
        {&pki.wildcard_cert_pem, kHost, true},
        {&pki.wildcard_cert_pem, "tls.localhost", false},
        {&pki.wildcard_cert_pem, "a.feed.tls.localhost", false},
        // A partial one names nothing, not even what it would match.
        {&pki.partial_wildcard_cert_pem, kHost, false},
        {&pki.partial_wildcard_cert_pem, "f.tls.localhost", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const std::string der = der_of(*c.cert);
        ASSERT_FALSE(der.empty());
        EXPECT_EQ(tls::certificate_names(reinterpret_cast<const unsigned char*>(der.data()), der.size(), c.host),
                  c.named);
    }
}

// Both wildcard certificates, and whether the client takes them.
struct WildcardCase {
    const char* name;
    bool partial;
};
constexpr WildcardCase kWildcards[] = {{"*.tls.localhost", false}, {"f*.tls.localhost", true}};

TEST(TlsName, RestCallsTakeNoPartialWildcard) {
    test::NoProxyEnv no_proxies;
    for (const auto& w : kWildcards) {
        SCOPED_TRACE(w.name);
        using Cert = test::HttpTestServer::Certificate;
        test::HttpTestServer server({.tls = true, .certificate = w.partial ? Cert::PartialWildcard : Cert::Wildcard});
        server.on("/api/x", test::HttpReply::json("[]"));
        http::Request request;
        request.url = server.base(kHost) + "/api/x";
        http::Options options;
        options.extra_ca_pem = server.ca_pem();
        const http::Outcome outcome = http::exchange_blocking(request, options);
        if (!w.partial) {
            ASSERT_TRUE(std::holds_alternative<http::Response>(outcome))
                << std::get<http::Failure>(outcome).description();
            EXPECT_EQ(std::get<http::Response>(outcome).body, "[]");
        } else {
            ASSERT_TRUE(std::holds_alternative<http::Failure>(outcome));
            EXPECT_EQ(std::get<http::Failure>(outcome).description(),
                      "error sending request for url (" + request.url + ")");
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

TEST(TlsName, WebSocketFeedsTakeNoPartialWildcard) {
    if (!g_no_hosts_file.empty()) GTEST_SKIP() << "no hosts file of its own (" << g_no_hosts_file << ")";
    for (const auto& w : kWildcards) {
        SCOPED_TRACE(w.name);
        using Wildcard = test::WsTestServer::Options::Wildcard;
        test::WsTestServer server({.tls = true, .wildcard = w.partial ? Wildcard::Partial : Wildcard::Whole});
        const std::string url = "wss://" + std::string(kHost) + ":" + std::to_string(server.port()) + test::kAlertsPath;
        auto connected = test::run_ws([](std::string u, std::string ca) -> rt::Task<Result<int>> {
            ws::ConnectOptions options;
            options.extra_ca_pem = std::move(ca);
            auto conn = co_await ws::Connection::connect(std::move(u), std::move(options));
            if (!conn) co_return make_error(conn.error());
            co_return 0;
        }(url, server.ca_pem()));
        if (!w.partial) {
            EXPECT_TRUE(connected.ok()) << connected.error();
        } else {
            ASSERT_FALSE(connected.ok());
            EXPECT_NE(connected.error().find("certificate verify failed"), std::string::npos) << connected.error();
        }
    }
}

TEST(TlsName, QuicTakesNoPartialWildcard) {
    const test::TestPki pki = test::make_test_pki();
    for (const auto& w : kWildcards) {
        SCOPED_TRACE(w.name);
        test::QuicTestServer::Options o;
        o.cert_pem = w.partial ? pki.partial_wildcard_cert_pem : pki.wildcard_cert_pem;
        o.key_pem = pki.server_key_pem;
        test::QuicTestServer server(o);
        quic::ClientConfig config;
        config.alpn = "quillmere-alerts";
        config.extra_ca_pem = pki.ca_cert_pem;
        asio::io_context io;
        // Named: the task runs in io.run_for below, after the statement that
        // spawns it, and reads server and config through the closure.
        auto handshake = [&]() -> rt::Task<std::string> {
            auto ex = co_await asio::this_coro::executor;
            auto conn =
                quic::Connection::start(ex, {asio::ip::make_address("127.0.0.1"), server.port()}, kHost, config);
            if (!conn) co_return "start: " + conn.error();
            auto hs = co_await conn->handshake();
            co_return hs ? std::string("ok") : hs.error();
        };
        auto fut = asio::co_spawn(io, handshake(), asio::use_future);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (fut.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
            io.run_for(50ms);
        ASSERT_EQ(fut.wait_for(0s), std::future_status::ready);
        const std::string outcome = fut.get();
        if (!w.partial) {
            EXPECT_EQ(outcome, "ok");
        } else {
            EXPECT_EQ(outcome.rfind("certificate verification failed: ", 0), 0u) << outcome;
            EXPECT_NE(outcome.find("does not match"), std::string::npos) << outcome;
        }
    }
}

}  // namespace
}  // namespace tallyvane

int main(int argc, char** argv) {
    // First of all, while this is the only thread: every thread made later
    // sees the hosts file.
    tallyvane::g_no_hosts_file = tallyvane::use_own_hosts_file();
    if (!tallyvane::g_no_hosts_file.empty())
        std::fprintf(stderr, "tls_names_test: %s; the WebSocket case is skipped\n", tallyvane::g_no_hosts_file.c_str());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
