// The command dispatcher against a fake call and responder: name matching,
// get_version on the spot, tasks for everything else, and the argument rules
// with their texts.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "app/state/app_state.hpp"
#include "app/commands/command_args.hpp"
#include "app/commands/commands.hpp"
#include "tests/support/test_env.hpp"
#include "types/json.hpp"

namespace tallyvane {
namespace {

// What the page's promise was settled with.
struct Settled {
    // The settle callback takes this lock before writing; the tests read the fields only after
    // dispatch_command or run_all has returned.
    std::mutex mu;
    // Settlements so far: the tests expect 0 while a task waits and exactly 1 after it has run.
    int count = 0;
    bool ok = false;
    std::string text;
};

// Builds a call with a detached app handle whose responder records each settlement in out; out is
// shared, so the record outlives the call and any task the responder is moved into.
host::InvokeCall make_call(std::string name, std::optional<std::string> args, std::shared_ptr<Settled> out) {
    return host::InvokeCall{std::move(name),
                            std::move(args),
                            host::AppHandle::detached(),
                            nullptr,
                            nullptr,
                            host::Responder([out](bool ok, std::string text) {
                                std::lock_guard lock(out->mu);
                                ++out->count;
                                out->ok = ok;
                                out->text = std::move(text);
                            })};
}

// Tasks are kept until the test runs them.
struct FakeSpawner {
    std::deque<rt::Task<void>> tasks;
    // The lambda captures this, so the FakeSpawner must outlive every spawner it hands out.
    TaskSpawner spawner() {
        return [this](rt::Task<void> t) { tasks.push_back(std::move(t)); };
    }
    // Runs the tasks oldest first, each to its end with rt::block_on; emptiness is checked again
    // each time, so a task spawned while another runs is run as well.
    void run_all() {
        while (!tasks.empty()) {
            rt::block_on(std::move(tasks.front()));
            tasks.pop_front();
        }
    }
};

// A command with each kind of argument, answering what it read.
rt::Task<Result<std::string>> echo_body(host::InvokeCall& call) {
    // Keys are read in a fixed order and the first failure is the answer, so {"symbol":"A"} fails
    // on enabled, and a bad perPage is only reported once the three required keys pass.
    CommandArgs args(call.name, call.args_json);
    auto symbol = args.required<std::string>("symbol");
    if (!symbol) co_return std::move(symbol).take_error();
    auto enabled = args.required<bool>("enabled");
    if (!enabled) co_return std::move(enabled).take_error();
    auto symbols = args.required<std::vector<std::string>>("symbols");
    if (!symbols) co_return std::move(symbols).take_error();
    // A missing or null perPage gives an empty optional, answered as default; with the full
    // arguments and perPage -7 the answer is "AAPL on 2 -7".
    auto limit = args.optional_integer("perPage");
    if (!limit) co_return std::move(limit).take_error();
    co_return "\"" + *symbol + (*enabled ? " on " : " off ") + std::to_string(symbols->size()) + " " +
        (*limit ? std::to_string(**limit) : "default") + "\"";
}

// Its error text becomes the rejection text unchanged.
rt::Task<Result<std::string>> failing_body(host::InvokeCall&) { co_return make_error("API returned status 500"); }

std::string version_answer() { return "\"v\""; }

// echo and fail run as spawned tasks; get_version has no task body but an answer function, which
// the dispatcher calls while dispatching, as the tests below show.
constexpr Command kTable[] = {
    {"echo", echo_body},
    {"fail", failing_body},
    {"get_version", nullptr, version_answer},
};

// Case, surrounding spaces, the empty name and a name with other punctuation all miss, so
// dispatch_command returns false and spawns nothing.
TEST(Dispatcher, NamesAreComparedExactly) {
    FakeSpawner spawner;
    for (const char* name : {"Echo", "echo ", " echo", "", "get_Version", "plugin:event|listen"}) {
        auto out = std::make_shared<Settled>();
        auto call = make_call(name, "{}", out);
        EXPECT_FALSE(dispatch_command(call, spawner.spawner(), kTable)) << name;
        // Left untouched: the shell still holds the pending call.
        EXPECT_TRUE(call.responder.pending());
        EXPECT_EQ(call.name, name);
        // The test rejects the call itself, as the shell would, to show the call was left with its
        // name and with its responder still answerable.
        call.responder.reject("Command " + call.name + " not found");
        EXPECT_EQ(out->text, std::string("Command ") + name + " not found");
    }
    EXPECT_TRUE(spawner.tasks.empty());
}

// Three fail calls are spawned but not run; get_version must still be settled during its own
// dispatch, before any of them.
TEST(Dispatcher, VersionIsAnsweredAtOnceWhileOtherCallsArePending) {
    FakeSpawner spawner;
    std::vector<std::shared_ptr<Settled>> pending;
    for (int i = 0; i < 3; ++i) {
        pending.push_back(std::make_shared<Settled>());
        auto call = make_call("fail", "{}", pending.back());
        ASSERT_TRUE(dispatch_command(call, spawner.spawner(), kTable));
        EXPECT_FALSE(call.responder.pending());  // moved into the task
    }
    for (int i = 0; i < 2; ++i) {
        auto out = std::make_shared<Settled>();
        auto call = make_call("get_version", "{}", out);
        ASSERT_TRUE(dispatch_command(call, spawner.spawner(), kTable));
        EXPECT_EQ(out->count, 1);
        EXPECT_TRUE(out->ok);
        EXPECT_EQ(out->text, "\"v\"");
    }
    EXPECT_EQ(spawner.tasks.size(), 3u);
    // Nothing reaches the page until the spawned tasks run.
    for (auto& p : pending) EXPECT_EQ(p->count, 0);
    spawner.run_all();
    for (auto& p : pending) {
        EXPECT_EQ(p->count, 1);
        EXPECT_FALSE(p->ok);
        EXPECT_EQ(p->text, "API returned status 500");
    }
}

// Without a table argument the program's table is used; get_version answers even with no arguments
// (nullopt) and spawns no task.
TEST(Dispatcher, ProgramTableAnswersTheBuildVersion) {
    FakeSpawner spawner;
    auto out = std::make_shared<Settled>();
    auto call = make_call("get_version", std::nullopt, out);
    ASSERT_TRUE(dispatch_command(call, spawner.spawner()));
    EXPECT_EQ(out->text, "\"0.9.139 (35d06695)\"");
    EXPECT_TRUE(spawner.tasks.empty());
}

// The exact names and their order are checked, so adding, renaming or reordering a command fails
// here.
TEST(Dispatcher, ProgramTableIsThePagesContract) {
    std::vector<std::string_view> names;
    for (const auto& command : command_table()) names.push_back(command.name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"get_alerts",
                                                    "get_connection_status",
                                                    "get_pattern_connection_status",
                                                    "get_news_connection_status",
                                                    "clear_alerts",
                                                    "set_always_on_top",
                                                    "close_window",
                                                    "open_devtools",
                                                    "get_settings",
                                                    "update_settings",
                                                    "reconnect",
                                                    "open_tradingview",
                                                    "fetch_article_content",
                                                    "fetch_news_for_symbols",
                                                    "fetch_recent_news",
                                                    "fetch_recent_alerts",
                                                    "fetch_symbol_profile",
                                                    "fetch_symbol_alerts",
                                                    "fetch_symbol_news",
                                                    "add_to_pattern_watchlist",
                                                    "remove_from_pattern_watchlist",
                                                    "get_version"}));
}

TEST(Dispatcher, ArgumentRulesAndTexts) {
    struct Case {
        std::optional<std::string> args;
        bool ok;
        std::string text;
    };
    // full holds the three required keys; each case adds to it or replaces it.
    const std::string full = R"("symbol":"AAPL","enabled":true,"symbols":["A","B"])";
    // Every error has the form invalid args `key` for command `echo`: reason, naming the first key
    // that failed. A non-object such as [1,2] reads as missing keys, extra keys are ignored, and
    // 9223372036854775808 is one past the largest i64, so it is an invalid value rather than an
    // invalid type. Missing args (nullopt) stand for a bytes payload.
    const Case cases[] = {
        {"{" + full + "}", true, "\"AAPL on 2 default\""},
        {"{" + full + R"(,"perPage":null})", true, "\"AAPL on 2 default\""},
        {"{" + full + R"(,"perPage":-7,"extra":{"x":1}})", true, "\"AAPL on 2 -7\""},
        {"{}", false, "invalid args `symbol` for command `echo`: command echo missing required key symbol"},
        {"[1,2]", false, "invalid args `symbol` for command `echo`: command echo missing required key symbol"},
        {R"({"symbol":null})", false,
         "invalid args `symbol` for command `echo`: invalid type: null, expected a string"},
        {R"({"symbol":5})", false,
         "invalid args `symbol` for command `echo`: invalid type: integer `5`, expected a string"},
        {R"({"symbol":"A"})", false,
         "invalid args `enabled` for command `echo`: command echo missing required key enabled"},
        {R"({"symbol":"A","enabled":"true"})", false,
         "invalid args `enabled` for command `echo`: invalid type: string \"true\", expected a boolean"},
        {R"({"symbol":"A","enabled":false,"symbols":"A"})", false,
         "invalid args `symbols` for command `echo`: invalid type: string \"A\", expected a sequence"},
        {R"({"symbol":"A","enabled":false,"symbols":["A",1]})", false,
         "invalid args `symbols` for command `echo`: invalid type: integer `1`, expected a string"},
        {"{" + full + R"(,"perPage":"50"})", false,
         "invalid args `perPage` for command `echo`: invalid type: string \"50\", expected i64"},
        {"{" + full + R"(,"perPage":2.5})", false,
         "invalid args `perPage` for command `echo`: invalid type: floating point `2.5`, expected i64"},
        {"{" + full + R"(,"perPage":9223372036854775808})", false,
         "invalid args `perPage` for command `echo`: invalid value: integer `9223372036854775808`, expected i64"},
        {std::nullopt, false,
         "invalid args `symbol` for command `echo`: command echo expected a value for key symbol but the IPC call "
         "used a bytes payload"},
    };
    // Each case gets its own spawner and record, and each must be settled exactly once, whether it
    // succeeds or fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.value_or("<bytes>"));
        FakeSpawner spawner;
        auto out = std::make_shared<Settled>();
        auto call = make_call("echo", c.args, out);
        ASSERT_TRUE(dispatch_command(call, spawner.spawner(), kTable));
        spawner.run_all();
        EXPECT_EQ(out->count, 1);
        EXPECT_EQ(out->ok, c.ok);
        EXPECT_EQ(out->text, c.text);
    }
}

// invoke_handler settles get_version before it returns and returns false for a name not in the
// table, even one that only adds a letter.
TEST(Dispatcher, InvokeHandlerAnswersVersionBeforeReturning) {
    auto out = std::make_shared<Settled>();
    auto call = make_call("get_version", "{}", out);
    ASSERT_TRUE(invoke_handler(call));
    EXPECT_EQ(out->count, 1);
    EXPECT_EQ(out->text, "\"0.9.139 (35d06695)\"");
    auto unknown = make_call("get_versions", "{}", out);
    EXPECT_FALSE(invoke_handler(unknown));
}

// The alert list and connection commands on a registered AppState, run
// through the program's table on the real run time.
struct StateFixture {
    // The alert cache file is placed in this temporary directory.
    test::TempDir dir;
    host::AppHandle app = host::AppHandle::detached();
    std::shared_ptr<AppState> state;
    AppStateReceivers receivers;

    // Builds one alert row per symbol, oldest first, all with the same timestamp, and the settings
    // with the given protocol.
    explicit StateFixture(std::vector<std::string> symbols, std::string protocol = "ws") {
        std::vector<AlertRow> rows;
        for (auto& s : symbols) {
            AlertRow r;
            r.timestamp = make_utc(2026, 12, 15, 9, 30, 0);
            r.symbol = s;
            rows.push_back(r);
        }
        RuntimeSettings settings;
        settings.protocol = std::move(protocol);
        // make_app_state yields the state and its receivers; the receivers are kept as a member
        // for the fixture's life.
        auto [st, rx] = make_app_state(settings, rows, dir.path() / "alert_cache.json");
        state = std::make_shared<AppState>(std::move(st));
        receivers = std::move(rx);
        // Registering the state is what lets the commands find it; without it the call is
        // rejected, as the last test shows.
        app.manage(state);
    }

    // Dispatches through the program's table and waits for the answer.
    std::pair<bool, std::string> call(const std::string& name) {
        FakeSpawner spawner;
        auto out = std::make_shared<Settled>();
        host::InvokeCall c{name, "{}", app, nullptr, nullptr, host::Responder([out](bool ok, std::string text) {
                               out->ok = ok;
                               out->text = std::move(text);
                               ++out->count;
                           })};
        // No table is passed, so this goes through the program's table.
        EXPECT_TRUE(dispatch_command(c, spawner.spawner()));
        spawner.run_all();
        EXPECT_EQ(out->count, 1);
        return {out->ok, out->text};
    }

    // The symbols in the order the state holds them, read under the alerts lock.
    std::vector<std::string> held() {
        auto list = rt::block_on(state->alerts->lock());
        std::vector<std::string> out;
        for (const auto& r : *list) out.push_back(r.symbol);
        return out;
    }
};

// Reads an answer as alert rows; text that does not parse fails the test and gives an empty list.
std::vector<std::string> answered_symbols(const std::string& text) {
    auto rows = json::from_text<std::vector<AlertRow>>(text);
    EXPECT_TRUE(rows.ok()) << text;
    std::vector<std::string> out;
    if (rows)
        for (const auto& r : *rows) out.push_back(r.symbol);
    return out;
}

// get_alerts answers newest first while the held list stays oldest first; clear_alerts answers
// null, empties the list and deletes the cache file.
TEST(StateCommands, AlertsComeBackNewestFirstAndClearEmptiesListAndFile) {
    StateFixture f({"a", "b", "c"});  // oldest first
    auto [ok, text] = f.call("get_alerts");
    EXPECT_TRUE(ok);
    EXPECT_EQ(answered_symbols(text), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(f.held(), (std::vector<std::string>{"a", "b", "c"}));

    test::write_file(f.state->cache_path, "[]");
    EXPECT_EQ(f.call("clear_alerts"), std::make_pair(true, std::string("null")));
    EXPECT_FALSE(std::filesystem::exists(f.state->cache_path));
    EXPECT_EQ(f.call("get_alerts"), std::make_pair(true, std::string("[]")));
    // No file to delete, or one that cannot be deleted: still null.
    EXPECT_EQ(f.call("clear_alerts"), std::make_pair(true, std::string("null")));
    // A subdirectory makes the cache path a non-empty directory that the delete cannot remove; the
    // answer is still null and the path stays.
    std::filesystem::create_directories(f.state->cache_path / "busy");
    EXPECT_EQ(f.call("clear_alerts"), std::make_pair(true, std::string("null")));
    EXPECT_TRUE(std::filesystem::exists(f.state->cache_path));
}

// Only the exact text quic is labelled QUIC; other casings and a trailing space fall back to
// WebSocket.
TEST(StateCommands, ConnectionStatesAndProtocolLabel) {
    const std::pair<const char*, const char*> labels[] = {
        {"quic", "QUIC"}, {"QUIC", "WebSocket"}, {"Quic", "WebSocket"}, {"ws", "WebSocket"}, {"quic ", "WebSocket"}};
    for (const auto& [protocol, label] : labels) {
        StateFixture f({}, protocol);
        EXPECT_EQ(f.call("get_connection_status").second,
                  std::string(R"({"connected":false,"protocol":")") + label + "\"}")
            << protocol;
    }
    StateFixture f({});
    *rt::block_on(f.state->alert_status->lock()) = true;
    *rt::block_on(f.state->news_status->lock()) = true;
    // connected follows the alert status and the news status follows its own flag; the pattern
    // status was not set and stays false.
    EXPECT_EQ(f.call("get_connection_status").second, R"({"connected":true,"protocol":"WebSocket"})");
    EXPECT_EQ(f.call("get_pattern_connection_status"), std::make_pair(true, std::string("false")));
    EXPECT_EQ(f.call("get_news_connection_status"), std::make_pair(true, std::string("true")));
}

// get_alerts is found in the table but no AppState is registered, so the task rejects the call
// with a fixed text.
TEST(StateCommands, WithoutRegisteredStateTheCallIsRejected) {
    FakeSpawner spawner;
    auto out = std::make_shared<Settled>();
    auto call = make_call("get_alerts", "{}", out);
    ASSERT_TRUE(dispatch_command(call, spawner.spawner()));
    spawner.run_all();
    EXPECT_FALSE(out->ok);
    EXPECT_EQ(out->text, "state not managed for command `get_alerts`");
}

}  // namespace
}  // namespace tallyvane
