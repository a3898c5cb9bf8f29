// The texts between the window shell and its page, without a window: the
// page's packed calls, the event names and payloads a batch takes, the batch
// text as the page's script splits it again, and the replies to calls.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/page_event_queue.hpp"
#include "ui/bridge/page_wire.hpp"

namespace tallyvane::ui {
namespace {

using namespace std::string_literals;
using Event = host::PageEventQueue::Event;

TEST(PageWire, PackedCallsAreReadIntoTheirParts) {
    struct Case {
        std::string text;
        const char* name;
        bool bytes;
        std::string event;
        std::string payload;
    } cases[] = {
        {"jget_alerts\0\0{}"s, "get_alerts", false, "", "{}"},
        {"bsave_file\0\0"s, "save_file", true, "", ""},
        {"jplugin:event|listen\0new-alert\0{\"event\":\"new-alert\",\"handler\":1}"s, "plugin:event|listen", false,
         "new-alert", "{\"event\":\"new-alert\",\"handler\":1}"},
        // Empty parts stand as they are: the call's handler refuses them.
        {"j\0\0"s, "", false, "", ""},
        // All after the second NUL is the payload, NULs and all.
        {"jx\0e\0a\0b\0"s, "x", false, "e", "a\0b\0"s},
        // Bytes pass through as sent; names are checked where they are used.
        {"jcaf\xC3\xA9\0\xFF\0{}"s, "caf\xC3\xA9", false, "\xFF", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PageCall> call = parse_packed_call(c.text);
        ASSERT_TRUE(call);
        EXPECT_EQ(call->name, c.name);
        EXPECT_EQ(call->bytes, c.bytes);
        EXPECT_EQ(call->event, c.event);
        EXPECT_EQ(call->payload, c.payload);
    }
}

TEST(PageWire, TextsThatAreNoPackedCallAreRefused) {
    const std::string cases[] = {
        "",
        "j",
        "b",
        "jget_alerts",
        "jget_alerts\0"s,
        // The event has no end.
        "b\0new-alert"s,
        "jplugin:event|listen\0new-alert"s,
        // Kinds other than "j" and "b".
        "xget_alerts\0\0{}"s,
        "Jget_alerts\0\0{}"s,
        "\0get_alerts\0\0{}"s,
        "[\"get_alerts\",\"json\",\"{}\",\"\"]",
    };
    for (const auto& text : cases) EXPECT_FALSE(parse_packed_call(text)) << text;
}

TEST(PageWire, EventNamesAreLettersDigitsAndFourMarks) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"new-alert", true},
        {"connection-status", true},
        {"news/context:v2_A", true},
        {"0", true},
        {"-/:_", true},
        {"", false},
        {"new alert", false},
        {"new.alert", false},
        {"plugin:event|listen", false},
        {"caf\xC3\xA9", false},
        {"a\x1f", false},
        {"a\0"s, false},
        {"a\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_event_name(c.name), c.valid) << c.name;
}

TEST(PageWire, OnlyEventsWithoutNulOrFieldEndInValidUtf8FitABatch) {
    const struct {
        const char* what;
        std::string name;
        std::string payload;
        bool fits;
    } cases[] = {
        {"object", "new-alert", R"({"symbol":"AB","price":1.5})", true},
        {"text with escaped control characters", "new-alert", R"("a\u001fb\u0000c")", true},
        {"text beyond ASCII", "news-context", "\"caf\xC3\xA9 \xF0\x9F\x93\x88\"", true},
        {"raw field end", "new-alert",
         "\"a\x1f"
         "b\"",
         false},
        {"raw NUL", "new-alert", "\"a\0b\""s, false},
        {"byte that starts no sequence", "new-alert", "\"\xFF\"", false},
        {"overlong form", "new-alert", "\"\xC0\xAF\"", false},
        {"cut sequence", "new-alert", "\"\xC3", false},
        {"invalid name", "new alert", "{}", false},
        {"empty name", "", "{}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(event_fits_batch(c.name, c.payload), c.fits) << c.what;
}

// The batch text read as the page's script reads it: split at every field
// end, then name and payload in pairs (the empty piece after the last field
// end is no event).
std::vector<Event> split_as_the_page_does(std::string_view text) {
    std::vector<std::string> pieces(1);
    for (const char c : text) {
        if (c == kFieldEnd) pieces.emplace_back();
        else pieces.back() += c;
    }
    std::vector<Event> events;
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) events.push_back({pieces[i], pieces[i + 1]});
    return events;
}

TEST(PageWire, BatchTextHoldsEachEventInTurnAndSplitsBack) {
    const struct {
        const char* what;
        std::vector<Event> events;
        std::string text;
    } cases[] = {
        {"none", {}, ""},
        {"one", {{"new-alert", "{}"}}, "new-alert\x1f{}\x1f"},
        {"in their order",
         {{"b", "[1]"}, {"a", "{}"}, {"b", "[2]"}},
         "b\x1f[1]\x1f"
         "a\x1f{}\x1f"
         "b\x1f[2]\x1f"},
        {"escaped field end in a payload", {{"a", R"("\u001f")"}}, "a\x1f\"\\u001f\"\x1f"},
        {"bytes beyond ASCII", {{"news-context", "\"\xC3\xA9\""}}, "news-context\x1f\"\xC3\xA9\"\x1f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const Event*> events;
        for (const auto& e : c.events) events.push_back(&e);
        const std::size_t size = batch_text_size(events);
        EXPECT_EQ(size, c.text.size());
        // One byte more than the size, which the writer must leave alone.
        std::string out(size + 1, '#');
        const char* end = write_batch_text(events, out.data());
        EXPECT_EQ(end, out.data() + size);
        EXPECT_EQ(out.substr(0, size), c.text);
        EXPECT_EQ(out.back(), '#');

        const std::vector<Event> read = split_as_the_page_does(c.text);
        ASSERT_EQ(read.size(), c.events.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].name, c.events[i].name);
            EXPECT_EQ(read[i].payload, c.events[i].payload);
        }
    }
}

TEST(PageWire, RepliesWrapTheAnswerOrQuoteTheError) {
    const struct {
        bool ok;
        std::string text;
        std::string reply;
    } cases[] = {
        {true, "null", R"({"ok":null})"},
        {true, R"({"alerts":[1,2]})", R"({"ok":{"alerts":[1,2]}})"},
        {true, R"("0.9.1")", R"({"ok":"0.9.1"})"},
        {false, "malformed call", R"({"error":"malformed call"})"},
        {false, "Command get_alerts not found", R"({"error":"Command get_alerts not found"})"},
        {false, "say \"no\"\n", R"({"error":"say \"no\"\n"})"},
        {false, "bad \xFF byte", "{\"error\":\"bad \xEF\xBF\xBD byte\"}"},
        {false, "", R"({"error":""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(reply_text(c.ok, c.text), c.reply) << c.text;
}

}  // namespace
}  // namespace tallyvane::ui
