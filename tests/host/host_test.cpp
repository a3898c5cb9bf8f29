// The host boundary without a window: the responder's one answer, the state
// registry of a detached application handle, the JSON text of a refused
// call's error, and the queue of the events that wait for the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "host/json_quote.hpp"
#include "host/page_event_queue.hpp"
#include "host/responder.hpp"

namespace tallyvane::host {
namespace {

// Every answer a responder gave, in order: "ok:<json>" or "error:<text>".
struct Answers {
    std::vector<std::string> seen;
    Responder responder() {
        return Responder([this](bool ok, std::string text) { seen.push_back((ok ? "ok:" : "error:") + text); });
    }
};

TEST(Responder, SettlesOnceAndRejectsWhenDropped) {
    Answers settled;
    {
        Responder r = settled.responder();
        EXPECT_TRUE(r.pending());
        r.resolve("1");
        EXPECT_FALSE(r.pending());
        r.reject("late");
    }
    EXPECT_EQ(settled.seen, std::vector<std::string>{"ok:1"});

    Answers dropped;
    { Responder r = dropped.responder(); }
    EXPECT_EQ(dropped.seen, std::vector<std::string>{"error:the command ended without an answer"});

    // A responder moved away answers nothing; the one that took the call does.
    Answers moved;
    {
        Responder first = moved.responder();
        Responder second = std::move(first);
        first.reject("from the moved-from responder");
        second.resolve("null");
    }
    EXPECT_EQ(moved.seen, std::vector<std::string>{"ok:null"});

    // Assigning over a pending responder rejects the call it held.
    Answers replaced, taken;
    {
        Responder r = replaced.responder();
        r = taken.responder();
        r.resolve("2");
    }
    EXPECT_EQ(replaced.seen, std::vector<std::string>{"error:the command ended without an answer"});
    EXPECT_EQ(taken.seen, std::vector<std::string>{"ok:2"});
}

TEST(AppHandle, DetachedHandleKeepsStateAndHasNoWindows) {
    AppHandle app = AppHandle::detached();
    EXPECT_EQ(app.state<int>(), nullptr);
    app.manage(std::make_shared<int>(1));
    app.manage(std::make_shared<std::string>("text"));
    app.manage(std::make_shared<int>(2));  // replaces the first int
    AppHandle copy = app;                  // copies share the registry
    ASSERT_NE(copy.state<int>(), nullptr);
    EXPECT_EQ(*copy.state<int>(), 2);
    EXPECT_EQ(*copy.state<std::string>(), "text");
    EXPECT_EQ(app.window("main"), nullptr);
    app.emit("new-alert", "{}");  // dropped: no page behind it
}

// A refused call's error reaches the page as a JSON string: any text, even one
// that is not UTF-8 (system error messages), must give valid JSON.
TEST(RefusalText, QuotedAsValidJson) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", R"("")"},
        {"Command x not found", R"("Command x not found")"},
        {"a\"b\\c\nd\re\tf\bg\fh", R"("a\"b\\c\nd\re\tf\bg\fh")"},
        {std::string("\x01\x1f", 2) + "/\x7f", "\"\\u0001\\u001f/\x7f\""},
        {"caf\xC3\xA9 \xF0\x9F\x93\x88", "\"caf\xC3\xA9 \xF0\x9F\x93\x88\""},
        {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
        {"cut \xC3", "\"cut \xEF\xBF\xBD\""},
        {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xE2\x82 \"", "\"\xEF\xBF\xBD\xEF\xBF\xBD \\\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_quote(c.in), c.out) << c.in;
}

// "name:payload" of each event taken, in order.
std::vector<std::string> taken(PageEventQueue& q) {
    std::vector<std::string> out;
    for (auto& e : q.take()) out.push_back(e.name + ":" + e.payload);
    return out;
}

TEST(PageEventQueue, KeepsOrderAndDropsOnlyTheOldestOfABoundedName) {
    struct Step {
        enum { Push, Bound } kind;
        std::string name;
        std::string payload;   // Push
        std::size_t most = 0;  // Bound
    };
    auto push = [](std::string name, std::string payload) {
        return Step{Step::Push, std::move(name), std::move(payload)};
    };
    auto bound = [](std::string name, std::size_t most) { return Step{Step::Bound, std::move(name), "", most}; };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> want;
        std::uint64_t dropped;
    };
    const Case cases[] = {
        {"no bound: everything, in order", {push("a", "1"), push("b", "2"), push("a", "3")}, {"a:1", "b:2", "a:3"}, 0},
        {"the oldest alerts go; the events between them stay where they were",
         {bound("new-alert", 2), push("new-alert", "1"), push("audio-alert", "null"), push("new-alert", "2"),
          push("connection-status", "false"), push("new-alert", "3"), push("new-alert", "4"),
          push("audio-alert", "null")},
         {"audio-alert:null", "connection-status:false", "new-alert:3", "new-alert:4", "audio-alert:null"},
         2},
        {"a bound set later counts the events already waiting",
         {push("new-alert", "1"), push("x", "a"), push("new-alert", "2"), push("new-alert", "3"),
          bound("new-alert", 1)},
         {"x:a", "new-alert:3"},
         2},
        {"a lower bound drops at once, a higher one drops nothing more",
         {bound("new-alert", 3), push("new-alert", "1"), push("new-alert", "2"), push("new-alert", "3"),
          bound("new-alert", 2), bound("new-alert", 10), push("new-alert", "4")},
         {"new-alert:2", "new-alert:3", "new-alert:4"},
         1},
        {"bound 0 keeps none of that name",
         {bound("new-alert", 0), push("new-alert", "1"), push("x", "y"), push("new-alert", "2")},
         {"x:y"},
         2},
        {"a bound names exactly one event",
         {bound("new-alert", 1), push("new-alert-2", "1"), push("new-alert-2", "2"), push("new-alert", "3"),
          push("new-alert", "4")},
         {"new-alert-2:1", "new-alert-2:2", "new-alert:4"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageEventQueue q;
        for (const auto& step : c.steps) {
            if (step.kind == Step::Push) q.push(step.name, step.payload);
            else q.bound(step.name, step.most);
        }
        EXPECT_EQ(q.size(), c.want.size());
        EXPECT_EQ(taken(q), c.want);
        EXPECT_TRUE(q.empty());
        EXPECT_EQ(q.dropped(), c.dropped);
        EXPECT_TRUE(q.take().empty());
    }
}

// A burst far beyond the bound, with other events among the alerts: the
// newest alerts and every other event, all in the order emitted; the bound
// goes on after a take.
TEST(PageEventQueue, BurstKeepsTheNewestAlertsAndEveryOtherEvent) {
    PageEventQueue q;
    q.bound("new-alert", 1000);
    // Every payload is the event's place in the emitted order.
    std::uint64_t seq = 0;
    std::vector<std::uint64_t> want_alerts, want_others;
    for (int i = 0; i < 50000; ++i) {
        if (i >= 49000) want_alerts.push_back(seq);
        q.push("new-alert", std::to_string(seq++));
        if (i % 3 == 0) {
            want_others.push_back(seq);
            q.push("audio-alert", std::to_string(seq++));
        }
        if (i % 100 == 0) {
            want_others.push_back(seq);
            q.push("news-context", std::to_string(seq++));
        }
    }
    EXPECT_EQ(q.size(), 1000u + want_others.size());
    EXPECT_EQ(q.dropped(), 49000u);
    std::vector<std::uint64_t> alerts, others, all;
    for (auto& e : q.take()) {
        const std::uint64_t n = std::stoull(e.payload);
        (e.name == "new-alert" ? alerts : others).push_back(n);
        all.push_back(n);
    }
    EXPECT_EQ(alerts, want_alerts);
    EXPECT_EQ(others, want_others);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));

    for (int i = 0; i < 1002; ++i) q.push("new-alert", std::to_string(i));
    auto again = q.take();
    ASSERT_EQ(again.size(), 1000u);
    EXPECT_EQ(again.front().payload, "2");
    EXPECT_EQ(again.back().payload, "1001");
}

// A take within a size: the oldest events whose names and payloads fit,
// at least one however large; the rest wait on in order, and their bound
// still drops the oldest of them.
TEST(PageEventQueue, TakeWithinASizeLeavesTheRestWaitingUnderTheirBound) {
    PageEventQueue q;
    q.bound("a", 3);
    q.push("a", "1");      // 2 bytes with its name
    q.push("b", "22");     // 3
    q.push("a", "333");    // 4
    q.push("a", "4444");   // 5
    q.push("a", "55555");  // 6: "a:1" dropped by the bound
    EXPECT_EQ(q.dropped(), 1u);
    auto names = [](const std::vector<PageEventQueue::Event>& events) {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.name + ":" + e.payload);
        return out;
    };
    EXPECT_EQ(names(q.take(7)), (std::vector<std::string>{"b:22", "a:333"}));
    EXPECT_EQ(q.size(), 2u);
    EXPECT_EQ(names(q.take(1)), std::vector<std::string>{"a:4444"});  // larger than the size: alone
    // One of the name waits: the bound lets two more in, then drops the oldest.
    q.push("a", "6");
    q.push("a", "7");
    EXPECT_EQ(q.dropped(), 1u);
    q.push("a", "8");
    EXPECT_EQ(q.dropped(), 2u);
    EXPECT_EQ(taken(q), (std::vector<std::string>{"a:6", "a:7", "a:8"}));
    EXPECT_TRUE(q.empty());
    EXPECT_TRUE(q.take(100).empty());

    // A take that ends before a dropped event in the middle, and one that
    // passes over it.
    PageEventQueue gap;
    gap.bound("a", 1);
    gap.push("b", "1");
    gap.push("a", "2");
    gap.push("b", "3");
    gap.push("a", "4");  // drops "a:2", between the two of "b"
    EXPECT_EQ(names(gap.take(1)), std::vector<std::string>{"b:1"});
    EXPECT_EQ(gap.size(), 2u);
    EXPECT_EQ(names(gap.take(3)), std::vector<std::string>{"b:3"});
    EXPECT_EQ(gap.size(), 1u);
    EXPECT_EQ(taken(gap), std::vector<std::string>{"a:4"});
    EXPECT_TRUE(gap.empty());
}

}  // namespace
}  // namespace tallyvane::host
