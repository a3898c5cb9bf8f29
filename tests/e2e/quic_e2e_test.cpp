// The real program with the alert protocol "quic" against our loopback QUIC
// server: it connects over QUIC, reconnects after the server closes the
// connection, and the alerts of the new connection reach the page as
// "new-alert" events and the alert list.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/app_session.hpp"
#include "tests/support/servers/feed_samples.hpp"
#include "tests/support/servers/quic_test_server.hpp"
#include "tests/support/test_env.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

// A loopback TCP port that is bound but never listens, so that the WebSocket
// feeds (pattern, news) are refused at once while the test runs.
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("no loopback port");
        port_ = ntohs(addr.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

TEST(QuicEndToEnd, AlertsOverQuicReachThePageAfterAReconnect) {
    // The first connection only logs in; the second brings two alerts.
    test::QuicTestSession second;
    second.streams = {{test::framed(test::alert_message("QONE", 'A'))},
                      {test::framed(test::alert_message("QTWO", 'B'))}};
    test::QuicTestServer::Options server_options;
    server_options.sessions = {test::QuicTestSession{}, second};
    test::QuicTestServer server(server_options);
    RefusingPort api;

    test::TempDir config;
    test::write_settings(config.path(),
                         R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,"protocol":"quic","quic_url":")" +
                             server.url() + R"(","api_url":"http://127.0.0.1:)" + std::to_string(api.port()) + R"("})");
    test::AppSessionOptions options;
    options.config_home = config.path();
    options.env["TALLYVANE_TEST_HOST_CA_FILE"] = test::quic_test_certificates().ca_file;
    test::AppSession app(options);

    // Connected over QUIC: the server certificate was accepted.
    ASSERT_TRUE(test::wait_until([&] {
        return app.invoke("get_connection_status") == R"({"ok":{"connected":true,"protocol":"QUIC"}})";
    })) << app.log_text();
    ASSERT_EQ(server.connections(), 1);

    // Listen from the page, then drop the connection: the client reconnects
    // after its pause and the second session sends the alerts.
    app.execute(
        "window.__seen = [];"
        "['new-alert','connection-status'].forEach(function (n) {"
        "  __HOST__.event.listen(n, function (e) { window.__seen.push(n + ' ' + JSON.stringify(e.payload)); });"
        "});");
    server.close_newest(0, "bye");

    std::string seen;
    ASSERT_TRUE(test::wait_until(
        [&] {
            seen = app.execute("return window.__seen.join('\\n')");
            return seen.find("QTWO") != std::string::npos;
        },
        15s))
        << seen << "\n"
        << app.log_text();
    // In order: the drop, the new connection, then both alerts.
    const auto down = seen.find(R"(connection-status {\"connected\":false})");
    const auto up = seen.find(R"(connection-status {\"connected\":true,\"protocol\":\"QUIC\"})");
    const auto one = seen.find(R"(new-alert {\"timestamp\")");
    ASSERT_NE(down, std::string::npos) << seen;
    ASSERT_NE(up, std::string::npos) << seen;
    ASSERT_NE(one, std::string::npos) << seen;
    EXPECT_LT(down, up) << seen;
    EXPECT_LT(up, one) << seen;
    EXPECT_LT(seen.find("QONE"), seen.find("QTWO")) << seen;
    EXPECT_NE(seen.find(R"(\"tier\":\"B\")"), std::string::npos) << seen;

    const std::string symbols = app.execute_async(
        "var done = arguments[arguments.length - 1];"
        "__HOST__.core.invoke('get_alerts').then(function (rows) {"
        "  done(rows.map(function (r) { return r.symbol; }).join(' '));"
        "});");
    EXPECT_EQ(symbols, "\"QTWO QONE\"");  // newest first
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.logins().size(), 2u);
    EXPECT_NE(app.log_text().find("Connected via QUIC"), std::string::npos);
}

}  // namespace
}  // namespace tallyvane
