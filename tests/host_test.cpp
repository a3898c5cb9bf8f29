// The host boundary without a window: the responder's one answer, the state
// registry of a detached application handle, and the JSON text of a refused
// call's error.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "host/json_quote.hpp"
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

}  // namespace
}  // namespace tallyvane::host
