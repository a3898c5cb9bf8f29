// A server name whose first address never answers and whose second does (a
// broken IPv6 route beside a working IPv4 one, or localhost resolving to ::1
// first while the server listens on 127.0.0.1): every feed reaches the live
// address through the system's resolver, a quarter of a second after it gave
// up waiting on the first.
//
// The program runs in network and mount namespaces of its own (made in main,
// before any thread starts), with its own /etc/hosts and /etc/gai.conf: both
// names resolve to ::1 first, then 127.0.0.1. On ::1 nothing answers: for
// TCP a listener whose accept queue is full (the system then drops every
// further SYN), for QUIC no socket at all (the packets go unanswered).
#include <netinet/in.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/feeds/alert_feed.hpp"
#include "app/feeds/ws_feeds.hpp"
#include "core/src/ws/ws_transport.hpp"
#include "tests/support/servers/quic_test_server.hpp"
#include "tests/support/recording_emitter.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

// CTest counts this exit status as a skipped test.
constexpr int kSkipped = 77;

constexpr const char* kHosts =
    "::1 localhost feeds.test\n"
    "127.0.0.1 localhost feeds.test\n";
// The system's default order (RFC 6724), written out: ::1 before IPv4.
constexpr const char* kGaiConf =
    "precedence ::1/128 50\n"
    "precedence ::/0 40\n"
    "precedence 2002::/16 30\n"
    "precedence ::/96 20\n"
    "precedence ::ffff:0:0/96 10\n";

// The addresses the system's resolver gives for a name, in its order.
std::vector<std::string> resolved(const char* name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::vector<std::string> out;
    if (getaddrinfo(name, "80", &hints, &res) != 0) return out;
    for (auto* ai = res; ai; ai = ai->ai_next) {
        char host[NI_MAXHOST];
        if (getnameinfo(ai->ai_addr, ai->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
            out.emplace_back(host);
    }
    freeaddrinfo(res);
    return out;
}

// A TCP listener on [::1] that never accepts. One connection fills its
// accept queue; the system then drops every further SYN, so a connect to it
// is never answered, as to an address whose route drops the packets.
class SilentListener {
public:
    SilentListener() {
        listener_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error(std::string("silent listener: ") + std::strerror(errno));
        port_ = ntohs(a.sin6_port);
        filler_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error(std::string("silent listener's filler: ") + std::strerror(errno));
    }
    ~SilentListener() {
        ::close(filler_);
        ::close(listener_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1, filler_ = -1;
    std::uint16_t port_ = 0;
};

// The sockets this process holds.
std::size_t open_sockets() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ++n;
    }
    return n;
}

// A state of its own for an alert feed task whose events go to app.
AlertFeedContext alert_feed_context(std::shared_ptr<test::RecordingEmitter> app) {
    return AlertFeedContext{std::move(app),
                            std::make_shared<rt::AsyncMutex<AlertList>>(),
                            std::make_shared<rt::AsyncRwLock<RuntimeSettings>>(),
                            std::make_shared<rt::Notify>(),
                            std::make_shared<rt::AsyncMutex<bool>>(false),
                            {}};
}

TEST(SilentFirstAddress, TheNamesResolveToTheSilentAddressFirst) {
    EXPECT_EQ(resolved("feeds.test"), (std::vector<std::string>{"::1", "127.0.0.1"}));
    EXPECT_EQ(resolved("localhost"), (std::vector<std::string>{"::1", "127.0.0.1"}));
}

TEST(SilentFirstAddress, AWebSocketConnectReachesTheLiveAddress) {
    SilentListener silent;
    test::WsTestServer::Options o;
    o.port = silent.port();
    test::WsTestServer live(o);
    const std::string url = "ws://feeds.test:" + std::to_string(silent.port()) + test::kAlertsPath;
    const auto before = open_sockets();
    const auto start = std::chrono::steady_clock::now();
    auto body = [](std::string u) -> rt::Task<Result<std::unique_ptr<ws::Connection>>> {
        ws::ConnectOptions options;
        co_return co_await ws::Connection::connect(std::move(u), std::move(options));
    };
    auto connected = rt::block_on(body(url));
    const auto took = std::chrono::steady_clock::now() - start;
    // Before, the silent address took the whole 30 s deadline and the
    // connect failed; now the next address is tried a quarter of a second
    // after it.
    ASSERT_TRUE(connected.ok()) << connected.error();
    std::printf("connected to the live address after %.3f s\n", std::chrono::duration<double>(took).count());
    ASSERT_TRUE(test::wait_until([&] { return live.connections().size() == 1 && live.connections()[0].upgraded; }));
    // The attempt left on the silent address is closed: the live
    // connection's two ends are the only new sockets.
    EXPECT_EQ(open_sockets(), before + 2);
}

TEST(SilentFirstAddress, EveryWebSocketFeedConnects) {
    SilentListener silent;
    test::WsTestServer::Options o;
    o.port = silent.port();
    test::WsTestServer live(o);
    const std::string base = "ws://feeds.test:" + std::to_string(silent.port());
    auto app = std::make_shared<test::RecordingEmitter>();
    std::vector<rt::TaskHandle> tasks;
    auto [alert_tx, alert_rx] = rt::make_channel<ReconnectConfig>(1);
    AlertFeedContext context = alert_feed_context(app);
    ReconnectConfig config{base + test::kAlertsPath, std::nullopt, "ws", "quic://127.0.0.1:4433"};
    tasks.push_back(
        rt::spawn(rt::feed_executor(), start_consumer(std::move(context), std::move(config), std::move(alert_rx))));
    auto [pattern_tx, pattern_rx] = rt::make_channel<WsReconnectConfig>(1);
    tasks.push_back(
        rt::spawn(start_pattern_consumer(app, base + test::kPatternsPath, std::nullopt,
                                         std::make_shared<rt::AsyncMutex<bool>>(false), std::move(pattern_rx))));
    auto [news_tx, news_rx] = rt::make_channel<WsReconnectConfig>(1);
    tasks.push_back(rt::spawn(start_news_consumer(app, base + test::kNewsPath, std::nullopt,
                                                  std::make_shared<rt::AsyncMutex<bool>>(false), std::move(news_rx))));
    struct Kind {
        const char* status_event;
        std::string connected;
    } kinds[] = {{"connection-status", R"({"connected":true,"protocol":"WebSocket"})"},
                 {"pattern-connection-status", "true"},
                 {"news-connection-status", "true"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.status_event);
        ASSERT_TRUE(test::wait_until([&] { return !app->payloads(k.status_event).empty(); }, 5s));
        EXPECT_EQ(app->payloads(k.status_event), std::vector<std::string>{k.connected});
    }
    for (auto& t : tasks) t.abort();
    for (auto& t : tasks) t.wait_done(5s);
}

TEST(SilentFirstAddress, TheQuicFeedConnectsToTheAddressThatAnswers) {
    test::LogCapture logs;
    test::QuicTestServer server;  // on 127.0.0.1 only
    const std::string port = std::to_string(server.port());
    auto app = std::make_shared<test::RecordingEmitter>();
    auto [alert_tx, alert_rx] = rt::make_channel<ReconnectConfig>(1);
    AlertFeedContext context = alert_feed_context(app);
    context.options.extra_ca_pem = test::read_file(test::quic_test_certificates().ca_file);
    ReconnectConfig config{"ws://127.0.0.1:1/api/ws/alerts", std::nullopt, "quic", "quic://localhost:" + port};
    auto task =
        rt::spawn(rt::feed_executor(), start_consumer(std::move(context), std::move(config), std::move(alert_rx)));
    ASSERT_TRUE(test::wait_until([&] { return !app->payloads("connection-status").empty(); }, 5s)) << logs.joined();
    EXPECT_EQ(app->payloads("connection-status"), std::vector<std::string>{R"({"connected":true,"protocol":"QUIC"})"});
    EXPECT_EQ(logs.matching("INFO tallyvane_core::quic_consumer: QUIC alerts: connected to 127.0.0.1:" + port).size(),
              1u)
        << logs.joined();
    task.abort();
    task.wait_done(5s);
}

// Writes text into a file of dir and mounts it over target.
bool mount_file_over(const std::filesystem::path& dir, const char* target, const char* text) {
    const auto file = dir / std::filesystem::path(target).filename();
    {
        std::ofstream out(file);
        out << text;
        if (!out) return false;
    }
    return ::mount(file.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace
}  // namespace tallyvane

int main(int argc, char** argv) {
    // First of all, while this is the only thread: every thread and socket
    // made later belongs to the new namespaces.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        std::fprintf(stderr, "happy_eyeballs_test: no network and mount namespaces of its own (%s): skipped\n",
                     std::strerror(errno));
        return tallyvane::kSkipped;
    }
    // The mounts below stay in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !tallyvane::test::set_loopback_up(true)) {
        std::fprintf(stderr, "happy_eyeballs_test: cannot set up its namespaces (%s): skipped\n", std::strerror(errno));
        return tallyvane::kSkipped;
    }
    tallyvane::test::TempDir dir;
    // Without a gai.conf the system's order is the one written out above.
    const bool has_gai_conf = std::filesystem::exists("/etc/gai.conf");
    if (!tallyvane::mount_file_over(dir.path(), "/etc/hosts", tallyvane::kHosts) ||
        (has_gai_conf && !tallyvane::mount_file_over(dir.path(), "/etc/gai.conf", tallyvane::kGaiConf))) {
        std::fprintf(stderr,
                     "happy_eyeballs_test: cannot give the namespace its own /etc/hosts and /etc/gai.conf (%s): "
                     "skipped\n",
                     std::strerror(errno));
        return tallyvane::kSkipped;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
