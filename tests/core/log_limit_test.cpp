// The limit on repeated log lines: a flooded place writes its first lines as
// they are, then a few a second, and counts what it held back in one line
// per quiet spell or per few seconds; other places and targets are not
// touched by it; one place that writes lines of many kinds limits each kind
// by itself. Time is the log's manual clock, except where the count writer's
// own thread is checked.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/wait.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "tallyvane_test::flood";

// One place in the source that logs a junk frame.
void junk_frame(int i) { log::get(kTarget)->warn("Junk frame {} refused", i); }

const std::string kHead = std::string(" WARN ") + kTarget + ": ";

test::FloodTally junk_tally(const test::LogCapture& cap, std::size_t from = 0) {
    return test::flood_tally(cap.lines(), kHead, "Junk frame ", "Junk frame {} refused", from);
}

TEST(LogLimit, AFloodedPlaceWritesItsBurstThenAFewLinesASecondAndCountsTheRest) {
    test::LogCapture cap;
    log::ManualLogClock clock;

    // A burst: the first lines are written exactly, the rest held back
    // silently while the flood goes on.
    for (int i = 0; i < 1000; ++i) junk_frame(i);
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(log::kBurst)) << cap.joined();
    for (int i = 0; i < log::kBurst; ++i)
        EXPECT_NE(lines[i].find(kHead + "Junk frame " + std::to_string(i) + " refused"), std::string::npos) << lines[i];
    clock.advance(log::kQuietAfter - 1ms);
    EXPECT_EQ(cap.lines().size(), static_cast<std::size_t>(log::kBurst)) << "not quiet long enough yet";

    // Quiet: one line counts what was held back, at the place's level and target.
    clock.advance(1ms);
    lines = cap.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(log::kBurst) + 1);
    EXPECT_NE(lines.back().find(kHead + "Suppressed 990 more lines like \"Junk frame {} refused\""), std::string::npos)
        << lines.back();
    clock.advance(10s);
    EXPECT_EQ(cap.lines().size(), lines.size()) << "a count is written once";

    // A flood that goes on for 12 s at 1,000 lines a second: about
    // kLinesPerSecond lines a second get through, a count every
    // kSummaryEvery, and every line is either written or counted.
    const std::size_t flood_from = cap.lines().size();
    int sent = 0;
    for (int step = 0; step < 120; ++step) {
        clock.advance(100ms);
        for (int i = 0; i < 100; ++i) junk_frame(sent++);
    }
    const test::FloodTally during = junk_tally(cap, flood_from);
    EXPECT_EQ(during.counts.size(), 2u) << "one count each 5 s of flood";
    clock.advance(log::kQuietAfter);
    const test::FloodTally after = junk_tally(cap, flood_from);
    ASSERT_EQ(after.counts.size(), 3u) << cap.joined();
    EXPECT_EQ(after.written + after.held(), static_cast<std::uint64_t>(sent)) << "nothing lost without a count";
    EXPECT_GE(after.written, 12u * log::kLinesPerSecond);
    EXPECT_LE(after.written, 12u * log::kLinesPerSecond + log::kBurst);
    EXPECT_EQ(cap.lines().size() - flood_from, after.written + after.counts.size()) << cap.joined();

    // After a long quiet spell the place has its whole burst again.
    clock.advance(1min);
    const std::size_t fresh_from = cap.lines().size();
    for (int i = 0; i < log::kBurst; ++i) junk_frame(i);
    EXPECT_EQ(junk_tally(cap, fresh_from).written, static_cast<std::size_t>(log::kBurst));
    EXPECT_EQ(cap.lines().size() - fresh_from, static_cast<std::size_t>(log::kBurst));
}

// Places are told apart by their place in the source, their target and their
// format text: a flood at one holds back nothing of another, even of the
// same text or of one loop serving two feeds with two texts.
TEST(LogLimit, OneFloodedPlaceHoldsBackNothingElsewhere) {
    test::LogCapture cap;
    log::ManualLogClock clock;
    auto other = log::get("tallyvane_test::other");
    for (int i = 0; i < 200; ++i) junk_frame(i);
    for (int i = 0; i < 3; ++i) log::get(kTarget)->warn("Junk frame {} refused", 1000 + i);  // same text, own place
    for (int i = 0; i < 3; ++i) other->warn("Junk frame {} refused", 2000 + i);
    const char* feed_texts[] = {"Pattern frame {} refused", "News frame {} refused"};
    for (int i = 0; i < 40; ++i) log::get(kTarget)->warn(fmt::runtime(feed_texts[i % 2]), i);  // one call, two texts
    const test::FloodTally junk = junk_tally(cap);
    EXPECT_EQ(junk.written, static_cast<std::size_t>(log::kBurst) + 3);
    EXPECT_EQ(cap.matching("tallyvane_test::other: Junk frame 200").size(), 3u);
    EXPECT_EQ(cap.matching("Pattern frame ").size(), static_cast<std::size_t>(log::kBurst));
    EXPECT_EQ(cap.matching("News frame ").size(), static_cast<std::size_t>(log::kBurst));

    clock.advance(log::kQuietAfter);
    EXPECT_EQ(cap.matching("Suppressed 190 more lines like \"Junk frame {} refused\"").size(), 1u) << cap.joined();
    EXPECT_EQ(cap.matching("Suppressed 10 more lines like \"Pattern frame {} refused\"").size(), 1u);
    EXPECT_EQ(cap.matching("Suppressed 10 more lines like \"News frame {} refused\"").size(), 1u);
    EXPECT_EQ(cap.matching("Suppressed").size(), 3u) << cap.joined();
}

// A format text longer than a count line quotes is a place of its own by
// its whole text: a flood of it is limited like any other, and two such
// texts from one call that differ only past the quoted part are two places.
// The counts quote the text cut short.
constexpr char kLongText[] =
    "Long junk frame {} refused: the frame named a feed this session never subscribed to, carried no alert "
    "fields the table could show, and was neither a ping nor a close, so it was dropped without being read further";
static_assert(sizeof(kLongText) - 1 > 200);

void long_junk_frame(int i) { log::get(kTarget)->warn(kLongText, i); }

TEST(LogLimit, FormatTextsLongerThanTheQuotedPartAreLimitedLikeAnyOther) {
    test::LogCapture cap;
    log::ManualLogClock clock;
    const std::string like = std::string(kLongText, 200) + "...";

    for (int i = 0; i < 1000; ++i) long_junk_frame(i);
    EXPECT_EQ(cap.lines().size(), static_cast<std::size_t>(log::kBurst)) << cap.joined();
    clock.advance(log::kQuietAfter);
    test::FloodTally t = test::flood_tally(cap.lines(), kHead, "Long junk frame ", like);
    EXPECT_EQ(t.written, static_cast<std::size_t>(log::kBurst)) << cap.joined();
    ASSERT_EQ(t.counts.size(), 1u) << cap.joined();
    EXPECT_EQ(t.held(), 1000u - log::kBurst);
    EXPECT_EQ(cap.lines().size(), static_cast<std::size_t>(log::kBurst) + 1) << cap.joined();

    const std::size_t from = cap.lines().size();
    const std::string feed_texts[] = {std::string(kLongText) + " (news feed)",
                                      std::string(kLongText) + " (pattern feed)"};
    for (int i = 0; i < 200; ++i) log::get(kTarget)->warn(fmt::runtime(feed_texts[i % 2]), i);  // one call, two texts
    clock.advance(log::kQuietAfter);
    t = test::flood_tally(cap.lines(), kHead, "Long junk frame ", like, from);
    EXPECT_EQ(t.written, 2u * log::kBurst) << cap.joined();
    EXPECT_EQ(t.counts.size(), 2u) << cap.joined();
    EXPECT_EQ(t.held(), 200u - 2 * log::kBurst);
    EXPECT_EQ(cap.lines().size() - from, 2u * log::kBurst + 2) << cap.joined();
}

// One place that writes lines of many kinds (the line of every server call,
// "<prefix><url>", the prefix naming the kind): each kind has a limit of its
// own. Different lines at once are all written; a flood of one kind is held
// back alone and its count names that kind; kinds made at run time without
// end all keep their own limit, the places gone idle making room for new.
void server_call_line(const std::string& prefix, int i) {
    log::get(kTarget)->info_of_kind(prefix + "{}", prefix + "http://127.0.0.1/api/" + std::to_string(i));
}

TEST(LogLimit, APlaceOfManyKindsLimitsEachKindByItself) {
    test::LogCapture cap;
    log::ManualLogClock clock;
    const std::string head = std::string(" INFO ") + kTarget + ": ";

    // 15 different calls in one instant: every line is written.
    for (int i = 0; i < 15; ++i) server_call_line("Fetching thing " + std::to_string(i) + " from: ", i);
    clock.advance(log::kQuietAfter);
    EXPECT_EQ(cap.matching("Fetching thing ").size(), 15u) << cap.joined();
    EXPECT_TRUE(cap.matching("Suppressed").empty()) << cap.joined();

    // A flood of one kind among a few lines of others.
    const std::size_t from = cap.lines().size();
    for (int i = 0; i < 300; ++i) {
        server_call_line("Fetching symbol profile from: ", i);
        if (i % 100 == 0) server_call_line("Fetching symbol news from: ", i);
    }
    clock.advance(log::kQuietAfter);
    const test::FloodTally profile = test::flood_tally(
        cap.lines(), head, "Fetching symbol profile from: ", "Fetching symbol profile from: {}", from);
    EXPECT_EQ(profile.written, static_cast<std::size_t>(log::kBurst)) << cap.joined();
    ASSERT_EQ(profile.counts.size(), 1u) << cap.joined();
    EXPECT_EQ(profile.held(), 300u - log::kBurst);
    EXPECT_EQ(cap.matching("Fetching symbol news from: ").size(), 3u) << cap.joined();
    EXPECT_EQ(cap.matching("Suppressed").size(), 1u) << cap.joined();

    // Far more kinds than the table holds, one every few milliseconds over
    // a long run (a symbol list of its own in each): none is held back.
    clock.advance(1min);
    const std::size_t long_from = cap.lines().size();
    constexpr int kKinds = 5000;
    for (int i = 0; i < kKinds; ++i) {
        clock.advance(5ms);
        server_call_line("Fetching news for symbols: S" + std::to_string(i) + " from: ", i);
    }
    clock.advance(log::kQuietAfter);
    EXPECT_EQ(cap.lines().size() - long_from, static_cast<std::size_t>(kKinds));
    EXPECT_EQ(cap.matching("Suppressed").size(), 1u) << "only the flood's count";
}

// Plain messages are limited alike; lines below INFO are neither written nor
// counted; flush() writes the counts at once (the program's last act).
TEST(LogLimit, PlainMessagesDebugLinesAndFlush) {
    test::LogCapture cap;
    log::ManualLogClock clock;
    auto logger = log::get(kTarget);
    const std::string ping = "Received app-level ping, sending text pong";
    for (int i = 0; i < 50; ++i) logger->info(ping);
    for (int i = 0; i < 50; ++i) logger->debug("Frame {} decoded", i);
    EXPECT_EQ(cap.lines().size(), static_cast<std::size_t>(log::kBurst)) << cap.joined();
    logger->flush();
    ASSERT_EQ(cap.lines().size(), static_cast<std::size_t>(log::kBurst) + 1);
    EXPECT_NE(cap.lines().back().find(" INFO tallyvane_test::flood: Suppressed 40 more lines like \"" + ping + "\""),
              std::string::npos)
        << cap.lines().back();
    clock.advance(1min);
    EXPECT_EQ(cap.lines().size(), static_cast<std::size_t>(log::kBurst) + 1);
}

// Many threads at one place: the burst is shared, nothing is lost.
TEST(LogLimit, ThreadsFloodingOnePlaceShareItsBurst) {
    test::LogCapture cap;
    log::ManualLogClock clock;
    constexpr int kThreads = 4, kEach = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) junk_frame(t * kEach + i);
        });
    for (auto& t : threads) t.join();
    clock.advance(log::kQuietAfter);
    const test::FloodTally t = junk_tally(cap);
    EXPECT_EQ(t.written, static_cast<std::size_t>(log::kBurst));
    EXPECT_EQ(t.held(), static_cast<std::uint64_t>(kThreads * kEach - log::kBurst));
}

// On the real clock the log's own thread writes the count once the place has
// gone quiet, with no further line to carry it.
TEST(LogLimit, TheCountOfAQuietPlaceIsWrittenByItself) {
    test::LogCapture cap;
    for (int i = 0; i < 500; ++i) junk_frame(i);
    ASSERT_TRUE(test::wait_until([&] { return !junk_tally(cap).counts.empty(); })) << cap.joined();
    const test::FloodTally t = junk_tally(cap);
    EXPECT_EQ(t.written + t.held(), 500u) << cap.joined();
    EXPECT_GE(t.written, static_cast<std::size_t>(log::kBurst));
}

}  // namespace
}  // namespace tallyvane
