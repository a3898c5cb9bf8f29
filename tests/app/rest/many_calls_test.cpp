// Many server calls at once under a limit of 1024 open descriptors (soft and
// hard, as `ulimit -n 1024` leaves them): the transfers run a bounded number
// at a time and the rest wait their turn without a thread or a descriptor, so
// that while the calls wait on a slow server the alert cache is still
// written, a feed still connects and new descriptors can still be opened.
// And the program's start raises a lower soft limit to the hard one.
//
// The last test lowers the process's hard limit for good: this program holds
// these tests alone.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "app/feeds/alert_cache.hpp"
#include "app/http/http_client.hpp"
#include "app/rest/rest_client.hpp"
#include "app/feeds/ws_feeds.hpp"
#include "core/descriptor_limit.hpp"
#include "tests/support/servers/feed_samples.hpp"
#include "tests/support/servers/http_test_server.hpp"
#include "tests/support/recording_emitter.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/servers/ws_test_server.hpp"
#include "types/json.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

std::size_t entries(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}
std::size_t open_descriptors() { return entries("/proc/self/fd"); }
std::size_t threads() { return entries("/proc/self/task"); }

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlim_t hard = limit.rlim_max;
    if (hard == RLIM_INFINITY) std::ifstream("/proc/sys/fs/nr_open") >> hard;
    if (hard < 64) GTEST_SKIP() << "a hard limit of " << hard << " leaves nothing to raise";
    rlimit lowered = limit;
    lowered.rlim_cur = hard / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(raise_descriptor_limit(), hard);
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, hard);
    // Already at the hard limit: nothing changes.
    EXPECT_EQ(raise_descriptor_limit(), hard);
}

rt::Task<void> one_call(std::string base, std::atomic<int>* ok, std::atomic<int>* failed, std::mutex* mu,
                        std::vector<std::string>* errors) {
    rest::Call call;
    call.path = "/api/x";
    http::Options options;
    options.total_timeout = 120s;  // the test ends the wait, not the deadline
    auto answer =
        co_await rest::call(rest::ServerAccess{std::move(base), std::string("k")}, std::move(call), std::move(options));
    if (answer && *answer == "[1]") {
        ok->fetch_add(1);
    } else {
        std::lock_guard lock(*mu);
        errors->push_back(answer ? *answer : answer.error());
        failed->fetch_add(1);
    }
}

TEST(ManyCalls, UnderALimitOf1024NoNumberOfCallsStarvesTheCacheTheFeedsOrNewDescriptors) {
    const rlimit tight{1024, 1024};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    EXPECT_EQ(raise_descriptor_limit(), 1024u);  // nothing above the hard limit

    test::NoProxyEnv no_proxies;
    test::LogCapture logs;
    test::HttpTestServer server;
    test::HttpReply held = test::HttpReply::json("[1]");
    held.hold = true;  // a slow server: nothing answers until the test says so
    server.on("/api/x", held);

    const std::size_t descriptors_before = open_descriptors();
    const std::size_t threads_before = threads();
    constexpr int kCalls = 1200;
    std::atomic<int> ok{0}, failed{0};
    std::mutex mu;
    std::vector<std::string> errors;
    for (int i = 0; i < kCalls; ++i) rt::spawn(one_call(server.base(), &ok, &failed, &mu, &errors));

    // The bounded number of transfers reach the server, no more.
    ASSERT_TRUE(test::wait_until([&] { return server.connections() >= http::kMaxTransfers; }, 20s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server.connections(), http::kMaxTransfers);
    // The waiting calls hold neither threads nor descriptors: what the
    // running transfers hold (each a connection, and the server's end of it
    // in this same process) and little more.
    EXPECT_LT(open_descriptors(), descriptors_before + 8 * http::kMaxTransfers);
    EXPECT_LT(threads(), threads_before + 3 * http::kMaxTransfers);

    // The alert cache is written, though the shared lane is full as well.
    test::TempDir dir;
    {
        std::atomic<bool> let_go{false};
        std::atomic<int> finished{0};
        for (std::size_t i = 0; i < 3 * rt::kSharedLaneThreads; ++i) {
            rt::spawn([](std::atomic<bool>* go, std::atomic<int>* done) -> rt::Task<void> {
                auto work = [go] {
                    while (!go->load()) std::this_thread::sleep_for(5ms);
                    return true;
                };
                (void)co_await rt::run_blocking(std::move(work));
                done->fetch_add(1);
            }(&let_go, &finished));
        }
        auto row = json::from_text<AlertRow>(test::alert_row_json("ABC"));
        ASSERT_TRUE(row) << row.error();
        auto alerts = std::make_shared<rt::AsyncMutex<AlertList>>(AlertList(std::vector<AlertRow>{*row}));
        const auto path = dir.path() / "alert_cache.json";
        auto writer = rt::spawn(write_alert_cache(path, alerts));
        EXPECT_TRUE(writer.wait_done(5s));
        EXPECT_TRUE(std::filesystem::exists(path));
        let_go = true;
        EXPECT_TRUE(test::wait_until([&] { return finished.load() == static_cast<int>(3 * rt::kSharedLaneThreads); }));
    }

    // A feed connects.
    {
        test::WsTestServer feeds;
        auto app = std::make_shared<test::RecordingEmitter>();
        SharedFlag flag = std::make_shared<rt::AsyncMutex<bool>>(false);
        auto [tx, rx] = rt::make_channel<WsReconnectConfig>(1);
        auto feed = rt::spawn(start_pattern_consumer(app, feeds.url(test::kPatternsPath), std::nullopt, flag,
                                                     std::move(rx), WsFeedOptions{}));
        EXPECT_TRUE(test::wait_until([&] { return app->payloads("pattern-connection-status").size() == 1; }, 10s));
        EXPECT_EQ(app->payloads("pattern-connection-status"), std::vector<std::string>{"true"});
        feed.abort();
        feed.wait_done(5s);
    }

    // New descriptors can be opened: the channels a web view would make.
    {
        std::vector<int> made;
        for (int i = 0; i < 200; ++i) {
            int pair[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0) << std::strerror(errno);
            made.insert(made.end(), {pair[0], pair[1]});
        }
        for (int fd : made) ::close(fd);
    }

    // Then the server answers, and every call gets its answer.
    server.release();
    ASSERT_TRUE(test::wait_until([&] { return ok.load() + failed.load() == kCalls; }, 60s)) << ok.load() << " answered";
    EXPECT_EQ(ok.load(), kCalls);
    std::lock_guard lock(mu);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(server.connections(), static_cast<std::size_t>(kCalls));
    EXPECT_TRUE(logs.matching("Too many open files").empty()) << logs.joined();
}

}  // namespace
}  // namespace tallyvane
