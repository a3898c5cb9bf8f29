// A fixture for the server commands: an AppState whose API base URL is our
// loopback REST server, with a key and a start-up news limit of its own,
// called through the program's dispatcher.
//
//   TEST_F(ServerCommands, ...) {
//       server_.on("/api/news/1", HttpReply::json(article));
//       test::LogCapture log;
//       auto out = call("fetch_article_content", R"({"articleId":"1"})");
//       EXPECT_EQ(last_target(), "/api/news/1");
//       EXPECT_EQ(messages(log), std::vector<std::string>{"Fetching article content from: " + url("/api/news/1")});
//   }
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/command_runner.hpp"
#include "tests/support/servers/http_test_server.hpp"
#include "tests/support/test_env.hpp"

namespace tallyvane::test {

class ServerCommandFixture : public ::testing::Test {
protected:
    static constexpr const char* kKey = "key-1";
    static constexpr std::int64_t kNewsLimit = 33;

    ServerCommandFixture() : harness_(settings(server_.base()), dir_.path() / "alert_cache.json") {}
    static RuntimeSettings settings(const std::string& base) {
        RuntimeSettings s;
        s.api_url = base;
        s.api_key = kKey;
        s.startup_news_limit = kNewsLimit;
        return s;
    }

    CommandOutcome call(const std::string& name, const std::string& args_json = "{}") const {
        return harness_.call(name, args_json);
    }
    // The server's base URL followed by the path.
    std::string url(const std::string& path_and_query) const { return server_.base() + path_and_query; }
    std::size_t request_count() const { return server_.requests().size(); }
    // The request line's target of the last request ("" before any).
    std::string last_target() const {
        const auto all = server_.requests();
        return all.empty() ? std::string() : all.back().target;
    }
    HttpRequestRecord last_request() const { return server_.requests().back(); }
    // The message part of each captured line of the program's log target.
    static std::vector<std::string> messages(const LogCapture& log) {
        static const std::string target = "tallyvane_gui: ";
        std::vector<std::string> out;
        for (const auto& line : log.lines()) {
            const auto at = line.find(target);
            out.push_back(at == std::string::npos ? line : line.substr(at + target.size()));
        }
        return out;
    }

    NoProxyEnv no_proxy_;
    TempDir dir_;
    HttpTestServer server_;
    StateHarness harness_;
};

}  // namespace tallyvane::test
