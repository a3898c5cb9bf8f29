// Many answers in one program, on the real window: every command that
// answers with a value is called 300 times one after another and 300 times
// at once from the page, all in one program, against the demo API on
// loopback (answers of some bytes up to some hundred KB), and a command that
// is refused as often. Every call settles as it should, each with a whole
// answer, and the program lives on and answers afterwards.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/demo/demo_api.hpp"
#include "tests/support/app_session.hpp"
#include "tests/support/servers/ws_test_server.hpp"
#include "tests/support/test_env.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

constexpr int kCalls = 300;

// Runs the calls in the page and keeps the outcome in window.__answers:
// the calls one after another, then as many at once. For each outcome it
// counts answers and refusals, the shortest and longest answer text and
// the distinct refusal texts (at most three).
constexpr const char* kRunCalls = R"JS(
var name = arguments[0], args = arguments[1], count = arguments[2];
var out = { answered: 0, refused: 0, shortest: -1, longest: -1, refusals: [], done: false };
window.__answers = out;
function answered(value) {
  var size = JSON.stringify(value === undefined ? null : value).length;
  out.answered++;
  if (out.shortest < 0 || size < out.shortest) out.shortest = size;
  if (size > out.longest) out.longest = size;
}
function refused(e) {
  out.refused++;
  var text = typeof e === "string" ? e : "not a text: " + String(e);
  if (out.refusals.indexOf(text) < 0 && out.refusals.length < 3) out.refusals.push(text);
}
(async function () {
  for (var i = 0; i < count; i++) {
    try { answered(await __HOST__.core.invoke(name, args)); } catch (e) { refused(e); }
  }
  var calls = [];
  for (var j = 0; j < count; j++) calls.push(__HOST__.core.invoke(name, args).then(answered, refused));
  await Promise.all(calls);
  out.done = true;
})();
)JS";

struct Outcome {
    int answered = 0, refused = 0;
    std::int64_t shortest = -1, longest = -1;
    std::vector<std::string> refusals;
};

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

class AnswersEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<test::WsTestServer>(test::WsTestServer::Options{.tls = false});
        api_ = std::make_shared<test::DemoApi>(server_->http_base());
        server_->serve_http([api = api_](std::string_view method, std::string_view target, std::string_view body) {
            return api->answer(method, target, body);
        });
        session_.start_with([](const auto& config_home) {
            // A hundred held alerts, so that get_alerts has some to answer.
            std::vector<std::string> symbols;
            for (int i = 0; i < 100; ++i) symbols.push_back("HELD" + std::to_string(i));
            test::write_alert_cache(config_home, symbols, "A");
            return test::rest_session_options(config_home, server_->http_base());
        });
        ASSERT_TRUE(app().wait_until_page_wired(20000ms)) << app().log_text();
        pid_ = app().host_pid();
    }
    static void TearDownTestSuite() {
        session_.stop();
        server_.reset();
        api_.reset();
    }
    static test::AppSession& app() { return session_.app(); }

    static Outcome run_calls(const std::string& name, const std::string& args_json) {
        app().execute(kRunCalls, "[" + test::json_string(name) + "," + args_json + "," + std::to_string(kCalls) + "]");
        EXPECT_TRUE(test::wait_until([] { return app().execute("return window.__answers.done") == "true"; }, 120s))
            << name << ": " << app().execute("return window.__answers") << "\n"
            << app().log_text();
        const auto v = boost::json::parse(app().execute("return window.__answers")).as_object();
        Outcome o;
        o.answered = static_cast<int>(v.at("answered").to_number<double>());
        o.refused = static_cast<int>(v.at("refused").to_number<double>());
        o.shortest = static_cast<std::int64_t>(v.at("shortest").to_number<double>());
        o.longest = static_cast<std::int64_t>(v.at("longest").to_number<double>());
        for (const auto& r : v.at("refusals").as_array()) o.refusals.emplace_back(r.as_string());
        return o;
    }

    static inline std::unique_ptr<test::WsTestServer> server_;
    static inline std::shared_ptr<test::DemoApi> api_;
    static inline test::SuiteSession session_;
    static inline pid_t pid_ = 0;
};

TEST_F(AnswersEndToEnd, EveryValueCommandAnswersItsCallsInARowAndAtOnce) {
    // An article of the demo's news, for the article command.
    const auto news = boost::json::parse(app().invoke("fetch_news_for_symbols", R"({"symbols":["AAPL"]})"));
    ASSERT_FALSE(news.at("ok").as_array().empty()) << news;
    const std::string article = std::string(news.at("ok").as_array()[0].at("article_id").as_string());

    struct Case {
        const char* name;
        std::string args;
        std::int64_t at_least;  // the shortest whole answer's length
    };
    const std::vector<Case> cases = {
        {"get_settings", "{}", 500},
        {"get_alerts", "{}", 100 * 500},
        {"get_version", "{}", 10},
        {"fetch_symbol_profile", R"({"symbol":"AAPL"})", 100},
        {"fetch_symbol_alerts", R"({"symbol":"AAPL","page":1,"perPage":50})", 1000},
        {"fetch_symbol_news", R"({"symbol":"AAPL","page":1,"perPage":50})", 1000},
        {"fetch_recent_alerts", R"({"limit":50})", 50 * 500},
        {"fetch_recent_news", R"({"limit":50})", 1000},
        {"fetch_news_for_symbols", R"({"symbols":["AAPL","MSFT"],"limit":50})", 1000},
        {"fetch_article_content", R"({"articleId":)" + test::json_string(article) + "}", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run_calls(c.name, c.args);
        EXPECT_EQ(o.answered, 2 * kCalls);
        EXPECT_EQ(o.refused, 0) << (o.refusals.empty() ? "" : o.refusals.front());
        EXPECT_GE(o.shortest, c.at_least) << o.longest;
        ASSERT_TRUE(alive(pid_)) << app().log_text();
    }
}

TEST_F(AnswersEndToEnd, ARefusedCommandRefusesItsCallsInARowAndAtOnceWithItsText) {
    const Outcome o = run_calls("fetch_article_content", R"({"articleId":"no-such-article"})");
    EXPECT_EQ(o.answered, 0);
    EXPECT_EQ(o.refused, 2 * kCalls);
    ASSERT_EQ(o.refusals.size(), 1u) << o.refusals.back();
    EXPECT_EQ(o.refusals.front().rfind("API returned status 404", 0), 0u) << o.refusals.front();
    // A refusal made by the shell itself, not by a command.
    const Outcome unknown = run_calls("no_such_command", "{}");
    EXPECT_EQ(unknown.refused, 2 * kCalls);
    ASSERT_EQ(unknown.refusals.size(), 1u);
    EXPECT_EQ(unknown.refusals.front(), "Command no_such_command not found");
}

TEST_F(AnswersEndToEnd, TheProgramLivesOnAndAnswersAfterwards) {
    EXPECT_TRUE(alive(pid_)) << app().log_text();
    EXPECT_EQ(app().invoke("get_version"), R"x({"ok":"0.9.139 (35d06695)"})x");
    EXPECT_EQ(app().log_text().find("pas panic"), std::string::npos) << app().log_text();
}

}  // namespace
}  // namespace tallyvane
