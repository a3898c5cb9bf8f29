// The alert cache file: loading with its warnings, the newest-first write,
// the writer task's timing on virtual time, and the clear race.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/feeds/alert_cache.hpp"
#include "app/state/app_state.hpp"
#include "core/runtime.hpp"
#include "tests/support/test_env.hpp"
#include "types/json.hpp"
#include "tests/support/wait.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each i gives a distinct row, one second later than i - 1, e.g. make_row(4) is SYM4 at 09:30:04
// with tier B (A only when i is a multiple of 3), so ascending i runs oldest to newest.
AlertRow make_row(int i) {
    AlertRow r;
    r.timestamp = make_utc(2026, 12, 15, 9, 30, 0);
    r.timestamp.unix_seconds += i;
    r.symbol = "SYM" + std::to_string(i);
    r.alert_type_display = "HOD Break";
    r.volume_display = "1.2M";
    r.tier = i % 3 == 0 ? QualityTier::A : QualityTier::B;
    r.tier_display = "Tier";
    r.details = "row " + std::to_string(i);
    r.reasoning = {"because"};
    return r;
}

// Rows from .. from + count - 1 in ascending order, i.e. oldest first, the order the loader
// returns.
std::vector<AlertRow> make_rows(int from, int count) {
    std::vector<AlertRow> out;
    for (int i = from; i < from + count; ++i) out.push_back(make_row(i));
    return out;
}

// Parses the file as a row array; on a parse error the test is marked failed and an empty list
// comes back, so the caller's comparison fails too.
std::vector<AlertRow> file_rows(const fs::path& p) {
    auto rows = json::from_text<std::vector<AlertRow>>(test::read_file(p));
    EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error());
    return rows.ok() ? std::move(rows).value() : std::vector<AlertRow>{};
}

// Lines of the "tallyvane_gui" target at level whose message is exactly msg.
size_t count_logged(const test::LogCapture& cap, const std::string& level, const std::string& msg) {
    const std::string tail = " " + level + " tallyvane_gui: " + msg;
    size_t n = 0;
    for (auto& l : cap.lines())
        if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) ++n;
    return n;
}

// Loading the file at path gives no rows and logs the one warning
// `Failed to read alert cache "<path>": <reason>`.
void expect_unreadable(const fs::path& path, const std::string& reason) {
    SCOPED_TRACE(reason);
    test::LogCapture cap;
    EXPECT_TRUE(load_alert_cache(path).empty());
    EXPECT_EQ(count_logged(cap, "WARN", "Failed to read alert cache \"" + path.string() + "\": " + reason), 1u)
        << cap.joined();
}

// The same async mutex the writer, the clearing task and the feed share.
SharedAlertList shared_list(std::vector<AlertRow> rows) {
    return std::make_shared<rt::AsyncMutex<AlertList>>(AlertList(std::move(rows)));
}

TEST(AlertCacheLoad, RejectsEveryBadFileWholeWithItsWarning) {
    test::TempDir dir;
    const auto path = dir.path() / "alert_cache.json";
    const std::string quoted = "\"" + path.string() + "\"";
    // A compact array ends in ']', so inserting before its last character adds a third element
    // that has only a symbol.
    const std::string good = json::to_text(make_rows(0, 2));
    std::string one_bad = good;
    one_bad.insert(one_bad.size() - 1, R"(,{"symbol":"X"})");

    struct Case {
        const char* name;
        std::string content;
        // The trailing-text and missing-field texts depend on the content, so those cases check
        // only a prefix.
        std::string warning;  // exact message, or prefix when ends with '*'
    } cases[] = {
        {"empty file", "", "Corrupt alert cache at " + quoted + ": EOF while parsing a value at line 1 column 0"},
        {"trailing text", good + " x", "Corrupt alert cache at " + quoted + ": trailing characters at line 1 column *"},
        {"one bad row among good ones", one_bad, "Corrupt alert cache at " + quoted + ": missing field *"},
        {"not an array", json::to_text(make_row(1)), "Corrupt alert cache at " + quoted + ": *"},
        {"not JSON", "alerts", "Corrupt alert cache at " + quoted + ": expected value at line 1 column 1"},
        {"not UTF-8", "[\"\xff\"]", "Failed to read alert cache " + quoted + ": stream did not contain valid UTF-8"},
    };
    for (auto& c : cases) {
        test::write_file(path, c.content);
        test::LogCapture cap;
        EXPECT_TRUE(load_alert_cache(path).empty()) << c.name;
        // Exactly one line mentions the cache: a rejected file gives no second line such as
        // "Loaded 0".
        auto lines = cap.matching("alert cache");
        ASSERT_EQ(lines.size(), 1u) << c.name << "\n" << cap.joined();
        const std::string& line = lines[0];
        EXPECT_NE(line.find(" WARN tallyvane_gui: "), std::string::npos) << line;
        // 15 is the length of "tallyvane_gui: ", so msg starts right after the target.
        const std::string msg = line.substr(line.find("tallyvane_gui: ") + 15);
        // In prefix cases both sides are cut just before the '*'.
        if (c.warning.back() == '*')
            EXPECT_EQ(msg.substr(0, c.warning.size() - 1), c.warning.substr(0, c.warning.size() - 1)) << c.name;
        else EXPECT_EQ(msg, c.warning) << c.name;
        // The loader neither deletes nor rewrites a corrupt file.
        EXPECT_EQ(test::read_file(path), c.content) << "a corrupt file is left as it is";
    }

    // A directory in place of the file is a read error with the system's text.
    fs::remove(path);
    // A directory at the path: the open or read fails, and the warning carries the system's text.
    fs::create_directory(path);
    expect_unreadable(path, "Is a directory (os error 21)");
}

// A FIFO, a link to /dev/zero or an oversized file in place of the cache:
// refused at once as unreadable, without blocking or reading on.
TEST(AlertCacheLoad, OddFilesAreRefusedWithoutBlocking) {
    test::TempDir dir;
    const auto path = dir.path() / "alert_cache.json";
    const std::string quoted = "\"" + path.string() + "\"";
    // Opening a FIFO for reading waits for a writer, so the loads run inside finishes_in_child,
    // where a blocking load would fail the check instead of stalling the test run.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_TRUE(test::finishes_in_child([&] {
        test::LogCapture cap;
        const bool empty = load_alert_cache(path).empty();
        fs::remove(path);
        // A link to /dev/zero: reading it would never reach an end, and like the FIFO it is
        // refused as not a regular file, so the warning is counted twice.
        fs::create_symlink("/dev/zero", path);
        const bool empty_too = load_alert_cache(path).empty();
        if (!empty || !empty_too ||
            count_logged(cap, "WARN", "Failed to read alert cache " + quoted + ": not a regular file") != 2) {
            // The child reports only through its return value, so the captured log is printed for
            // diagnosis.
            std::fprintf(stderr, "%s", cap.joined().c_str());
            return false;
        }
        return true;
    }));

    fs::remove(path);
    test::write_file(path, "[]");
    // 256 MiB + 1 byte is 268435457 bytes; the file is sparse, and it is refused as too large
    // before any read.
    fs::resize_file(path, 256u * 1024u * 1024u + 1u);  // sparse: nothing is written
    expect_unreadable(path, "File too large (os error 27)");
}

TEST(AlertCacheLoad, MissingFileIsSilentAndValidFilesLoadOldestFirst) {
    test::TempDir dir;
    const auto path = dir.path() / "alert_cache.json";
    const std::string quoted = "\"" + path.string() + "\"";
    {
        test::LogCapture cap;
        EXPECT_TRUE(load_alert_cache(path).empty());
        // A missing file is the normal first start: no warning and no "Loaded" line.
        EXPECT_TRUE(cap.lines().empty()) << cap.joined();
    }
    struct Case {
        std::string content;
        size_t rows;
    } cases[] = {
        {"[]", 0},
        {" \n[]\t\n", 0},
        {json::to_text(make_rows(0, 3)), 3},
    };
    for (auto& c : cases) {
        test::write_file(path, c.content);
        test::LogCapture cap;
        auto rows = load_alert_cache(path);
        EXPECT_EQ(rows.size(), c.rows) << c.content;
        EXPECT_EQ(count_logged(cap, "INFO", "Loaded " + std::to_string(c.rows) + " cached alerts from " + quoted), 1u)
            << cap.joined();
    }

    // 150 rows, newest first in the file as the writer leaves it: every row
    // is loaded, no cap, and the list is oldest first.
    auto newest_first = make_rows(0, 150);
    // Reversed to newest first, the order in which the writer leaves the file.
    std::reverse(newest_first.begin(), newest_first.end());
    test::write_file(path, json::to_text(newest_first));
    auto loaded = load_alert_cache(path);
    ASSERT_EQ(loaded.size(), 150u);
    // All 150 rows come back, reversed to oldest first; the loader applies no cap.
    EXPECT_EQ(loaded, make_rows(0, 150));

    // The next write keeps the newest 100, newest first.
    rt::block_on(write_alert_cache(path, shared_list(loaded)));
    auto written = file_rows(path);
    ASSERT_EQ(written.size(), 100u);
    EXPECT_EQ(written.front(), loaded.back());
    EXPECT_EQ(written, std::vector<AlertRow>(newest_first.begin(), newest_first.begin() + 100));
}

TEST(AlertCacheWrite, WritesTheNewestRowsCompactAndReportsFailures) {
    test::TempDir dir;
    const auto path = dir.path() / "alert_cache.json";
    struct Case {
        int rows;
        int expected;
    } cases[] = {{0, 0}, {1, 1}, {100, 100}, {250, 100}};
    for (auto& c : cases) {
        auto list = make_rows(0, c.rows);
        rt::block_on(write_alert_cache(path, shared_list(list)));
        const std::string text = test::read_file(path);
        // Reverse iterators give the newest c.expected rows, newest first.
        std::vector<AlertRow> expected(list.rbegin(), list.rbegin() + c.expected);
        // The exact text of to_text: compact, with no added whitespace.
        EXPECT_EQ(text, json::to_text(expected)) << c.rows << " rows: compact, newest first";
        if (c.rows > 0) {
            EXPECT_EQ(file_rows(path).front(), list.back());
        }
    }
    // Only the cache file remains in the directory after every write.
    for (auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "alert_cache.json") << "no temporary file is left";

    // A missing configuration directory: a warning, nothing created.
    test::LogCapture cap;
    // The writer creates no directory: a missing parent gives one warning and leaves nothing
    // behind.
    const auto missing = dir.path() / "nodir" / "alert_cache.json";
    rt::block_on(write_alert_cache(missing, shared_list(make_rows(0, 2))));
    EXPECT_EQ(count_logged(cap, "WARN", "Failed to write alert cache: No such file or directory (os error 2)"), 1u)
        << cap.joined();
    EXPECT_FALSE(fs::exists(dir.path() / "nodir"));
}

TEST(AlertCacheWrite, CopyTakenBeforeAClearIsDropped) {
    // The writer copies the rows, then a clear empties the list and deletes
    // the file before the writer replaces it: the old rows must not return.
    // The async mutex grants in arrival order, which sequences the three
    // parties: holder, then the writer's copy, then the clearing task.
    test::TempDir dir;
    const auto path = dir.path() / "alert_cache.json";
    auto alerts = shared_list(make_rows(0, 5));
    // No one else holds the lock yet, so try_lock succeeds, and holding it makes the writer queue
    // for its copy.
    auto holder = alerts->try_lock();
    ASSERT_TRUE(holder);
    auto writer = rt::spawn(write_alert_cache(path, alerts));
    ASSERT_TRUE(test::wait_until([&] { return alerts->waiting() == 1; })) << "the writer queues for the copy";
    // A lambda coroutine with no captures takes alerts and path as parameters, so they are copied
    // into the coroutine frame and outlive the temporary lambda.
    auto clearer = rt::spawn([](SharedAlertList alerts, fs::path path) -> rt::Task<void> {
        auto list = co_await alerts->lock();
        list->clear();
        fs::remove(path);
    }(alerts, path));
    ASSERT_TRUE(test::wait_until([&] { return alerts->waiting() == 2; })) << "the clear queues behind the writer";
    // Released: the writer copies the five rows first, then the clearer empties the list and
    // deletes the file before the writer replaces it.
    holder.reset();
    ASSERT_TRUE(writer.wait_done(10s));
    ASSERT_TRUE(clearer.wait_done(10s));
    // The file must not come back: the writer saw the clear and dropped its copy.
    EXPECT_FALSE(fs::exists(path)) << test::read_file(path);
    for (auto& e : fs::directory_iterator(dir.path())) ADD_FAILURE() << "left behind: " << e.path();

    // Without a clear in between the write goes through as usual.
    {
        // Both tasks are done, so try_lock succeeds at once.
        auto list = alerts->try_lock();
        ASSERT_TRUE(list);
        (*list)->push_back(make_row(9));
    }
    rt::block_on(write_alert_cache(path, alerts));
    EXPECT_EQ(file_rows(path), std::vector<AlertRow>{make_row(9)});
}

TEST(AlertCacheWriter, BurstGivesTwoWritesFiveSecondsApartOnVirtualTime) {
    // Sleeps in the writer wait on this clock, which moves only when advance is called.
    rt::ManualClock clock;
    test::TempDir dir;
    const auto path = dir.path() / "alert_cache.json";
    auto alerts = shared_list(make_rows(0, 3));
    auto notify = std::make_shared<rt::Notify>();

    auto writer = rt::spawn(start_cache_writer(path, alerts, notify));
    // Real time for the writer to act if it would, before any signal is given.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(clock.sleepers(), 0u) << "nothing happens before the first signal";
    EXPECT_FALSE(fs::exists(path));

    // The first signal starts a cycle; the other 49 merge into a single stored signal, giving
    // exactly one more cycle.
    for (int i = 0; i < 50; ++i) notify->notify_one();  // a burst of accepted alerts
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // 4999 ms is 1 ms short of the 5-second wait, so no file yet.
    clock.advance(4999ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(path)) << "the write waits the full 5 seconds";
    clock.advance(1ms);
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(path); }));
    EXPECT_EQ(file_rows(path).size(), 3u);

    // The signals given during the first cycle merged into one more cycle.
    fs::remove(path);
    // The stored signal starts the second cycle, which sleeps 5 s like the first.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(5s);
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(path); }));

    // And no third one.
    fs::remove(path);
    std::this_thread::sleep_for(30ms);
    // No third sleeper: the 49 extra signals left nothing more, so even 60 virtual seconds write
    // nothing.
    EXPECT_EQ(clock.sleepers(), 0u);
    clock.advance(60s);
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(fs::exists(path));

    // A clear during a cycle's sleep: that cycle still writes, holding only
    // the rows accepted since the clear.
    notify->notify_one();
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // The list is cleared during the sleep and row 77 added; the cycle reads the list when it
    // writes, not when it was signalled.
    rt::block_on([](SharedAlertList alerts) -> rt::Task<void> {
        auto list = co_await alerts->lock();
        list->clear();
        list->push_back(make_row(77));
    }(alerts));
    clock.advance(5s);
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(path); }));
    EXPECT_EQ(file_rows(path), std::vector<AlertRow>{make_row(77)});

    // The writer loops until aborted.
    writer.abort();
    EXPECT_TRUE(writer.wait_done(10s));
}

TEST(AlertCacheWriter, KeepsCyclingAfterFailedWrites) {
    rt::ManualClock clock;
    test::TempDir dir;
    // The config directory does not exist yet, so each write fails until it is created.
    const auto path = dir.path() / "config" / "alert_cache.json";
    auto alerts = shared_list(make_rows(0, 1));
    auto notify = std::make_shared<rt::Notify>();
    // A signal given before the writer first waits is stored, so the first cycle starts without
    // another one.
    notify->notify_one();  // given before the writer first waits: kept
    test::LogCapture cap;
    // On the alert feed's thread, where the program runs it.
    auto writer = rt::spawn(rt::feed_executor(), start_cache_writer(path, alerts, notify, CacheWriterOptions{}));
    const std::string warning = "Failed to write alert cache: No such file or directory (os error 2)";
    for (int cycle = 1; cycle <= 2; ++cycle) {
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(5s);
        // One warning per failed cycle: the count equals the cycle number.
        ASSERT_TRUE(test::wait_until([&] { return count_logged(cap, "WARN", warning) == size_t(cycle); }))
            << cap.joined();
        // Starts the next cycle; the writer keeps looping after a failed write.
        notify->notify_one();
    }
    // With the directory in place, the next cycle's write succeeds.
    fs::create_directory(dir.path() / "config");
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(5s);
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(path); }));
    writer.abort();
    EXPECT_TRUE(writer.wait_done(10s));
}

TEST(AlertCachePath, FollowsTheConfigurationDirectory) {
    test::TempDir dir;
    const std::string home = (dir.path() / "home").string();
    struct Case {
        const char* xdg;
        fs::path expected;
    } cases[] = {
        {nullptr, fs::path(home) / ".config/tallyvane-gui/alert_cache.json"},
        {"relative/dir", fs::path(home) / ".config/tallyvane-gui/alert_cache.json"},
        {"/xdg/conf", "/xdg/conf/tallyvane-gui/alert_cache.json"},
    };
    for (auto& c : cases) {
        test::ScopedEnv h("HOME", home.c_str());
        // A null value unsets the variable, the "(unset)" case.
        test::ScopedEnv x("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(alert_cache_path(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
}

TEST(AlertCachePath, RelativePathResolvesAgainstTheWorkingDirectory) {
    // Without a home directory the cache path is the bare file name.
    test::TempDir dir;
    const auto old = fs::current_path();
    fs::current_path(dir.path());
    const fs::path rel = "alert_cache.json";
    // A relative path is resolved against the working directory by both the write and the load.
    rt::block_on(write_alert_cache(rel, shared_list(make_rows(0, 2))));
    EXPECT_TRUE(fs::exists(dir.path() / rel));
    EXPECT_EQ(load_alert_cache(rel).size(), 2u);
    // Only EXPECTs precede this line, and they do not return early, so the working directory is
    // always restored.
    fs::current_path(old);
}

TEST(AppState, StartsWithCachedRowsFalseFlagsAndOpenChannels) {
    // Built-in settings, three cached rows, and the cache path as given.
    auto [state, receivers] = make_app_state(RuntimeSettings::built_in(), make_rows(0, 3), "alert_cache.json");
    rt::block_on([](AppState& s, AppStateReceivers& r) -> rt::Task<void> {
        {
            auto list = co_await s.alerts->lock();
            EXPECT_EQ(std::vector<AlertRow>(list->begin(), list->end()), make_rows(0, 3));
        }
        std::vector<SharedFlag> flags{s.alert_status, s.pattern_status, s.news_status};
        for (auto& flag : flags) {
            auto value = co_await flag->lock();
            // Each status flag starts false.
            EXPECT_FALSE(*value);
        }
        {
            auto settings = co_await s.settings->read();
            EXPECT_EQ(settings->max_alerts, 1000u);
        }
        // Capacity 1: a first configuration is queued, the receiver takes it.
        ReconnectConfig alert_config{"ws://a", std::nullopt, "ws", "quic://q"};
        // Capacity 1 and an empty channel, so the send completes without waiting and try_recv
        // finds the value.
        auto sent = co_await s.reconnect_tx.send(std::move(alert_config));
        EXPECT_TRUE(sent.ok());
        auto got = r.reconnect_rx.try_recv();
        EXPECT_TRUE(got && got->ws_url == "ws://a");
        WsReconnectConfig pattern_config{"ws://p", "k"};
        sent = co_await s.pattern_reconnect_tx.send(std::move(pattern_config));
        EXPECT_TRUE(sent.ok());
        auto pattern = r.pattern_reconnect_rx.try_recv();
        EXPECT_TRUE(pattern && pattern->api_key == "k");
        WsReconnectConfig news_config{"ws://n", std::nullopt};
        sent = co_await s.news_reconnect_tx.send(std::move(news_config));
        EXPECT_TRUE(sent.ok());
        auto news = r.news_reconnect_rx.try_recv();
        EXPECT_TRUE(news && news->url == "ws://n");
    }(state, receivers));
    EXPECT_EQ(state.cache_path, "alert_cache.json");
}

}  // namespace
}  // namespace tallyvane
