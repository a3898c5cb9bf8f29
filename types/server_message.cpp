#include "types/server_message.hpp"

#include <array>
#include <string>

#include "types/json.hpp"

// GCC 12 reports moving a freshly filled std::variant of these records into
// the Result as a use of uninitialised members (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tallyvane {
namespace {

// The content of "Status", one record per feed so that each names its own
// message type in the invalid-type text.
template <int Feed>
struct StatusContent {
    bool connected = false;
};

}  // namespace
}  // namespace tallyvane

namespace tallyvane::json {

template <int Feed>
struct Record<StatusContent<Feed>> {
    static constexpr std::string_view name = "StatusContent";
    static constexpr std::string_view expecting = Feed == 0   ? "struct variant ServerMessage::Status"
                                                  : Feed == 1 ? "struct variant PatternServerMessage::Status"
                                                              : "struct variant NewsServerMessage::Status";
    static constexpr bool array_form = false;
    static constexpr auto fields = std::array{field<&StatusContent<Feed>::connected>("connected")};
};

}  // namespace tallyvane::json

namespace tallyvane {
namespace {

// The failure of a content read from a kept value: such errors carry no
// position, and get the one that the reading of the message has reached
// (white space and a closing brace right after it included, as the other
// errors about a finished object).
bool fail_after(json::Reader& r, const std::string& err) {
    if (r.peek_ws() == '}') r.bump();
    return r.fail_here(err);
}

// Reads the content of an "Alert": the "data" object is parsed whole (its
// members kept in order) and the row is read from the members.
//
// The row is first read straight from the text, which gives the same row
// whenever it succeeds: members that are no field are checked as the parse
// would check them, and every field's value follows the same rules. Only
// when that fails is the object parsed and read from its members, which
// gives the exact error (found after the whole object was parsed, placed at
// its end) or reads what only the parsed form allows (an enumeration as
// {"A": {}}).
bool read_alert(json::Reader& r, AlertRow& out) {
    if (r.peek_ws() != '{') return r.invalid_type("struct AlertRowWrapper");
    const json::Reader::Mark start = r.mark();
    r.check_skipped(true);
    const bool direct = json_read(r, out);
    r.check_skipped(false);
    if (direct) return true;
    r.reset(start);
    out = AlertRow{};
    json::Value data;
    if (!r.read_value(data)) return false;
    std::string err;
    if (!json_read_members(std::span<const json::Member>(data.as_object()), out, err)) return r.fail_here(err);
    return true;
}

bool read_alert(const json::Value& v, AlertRow& out, std::string& err) {
    if (!v.is_object()) {
        err = json::invalid_type_text(v, "struct AlertRowWrapper");
        return false;
    }
    return json_read_members(std::span<const json::Member>(v.as_object()), out, err);
}

// One feed's message type: its name, variant names and content readers.
struct AlertFeed {
    using Message = ServerMessage;
    static constexpr int kId = 0;
    static constexpr std::string_view kName = "ServerMessage";
    static constexpr std::array<std::string_view, 4> kNames{"Alert", "NewsContext", "Status", "Ping"};
    static bool read_first(json::Reader& r, Message& m) { return read_alert(r, m.emplace<AlertRow>()); }
    static bool read_first(const json::Value& v, Message& m, std::string& err) {
        return read_alert(v, m.emplace<AlertRow>(), err);
    }
    static bool read_second(json::Reader& r, Message& m) { return json_read(r, m.emplace<NewsContext>()); }
    static bool read_second(const json::Value& v, Message& m, std::string& err) {
        return json_read(v, m.emplace<NewsContext>(), err);
    }
};

struct PatternFeed {
    using Message = PatternServerMessage;
    static constexpr int kId = 1;
    static constexpr std::string_view kName = "PatternServerMessage";
    static constexpr std::array<std::string_view, 3> kNames{"Pattern", "Status", "Ping"};
    static bool read_first(json::Reader& r, Message& m) { return json_read(r, m.emplace<PatternAlertMessage>()); }
    static bool read_first(const json::Value& v, Message& m, std::string& err) {
        return json_read(v, m.emplace<PatternAlertMessage>(), err);
    }
};

struct NewsFeed {
    using Message = NewsServerMessage;
    static constexpr int kId = 2;
    static constexpr std::string_view kName = "NewsServerMessage";
    static constexpr std::array<std::string_view, 3> kNames{"Article", "Status", "Ping"};
    static bool read_first(json::Reader& r, Message& m) { return json_read(r, m.emplace<NewsArticleMessage>()); }
    static bool read_first(const json::Value& v, Message& m, std::string& err) {
        return json_read(v, m.emplace<NewsArticleMessage>(), err);
    }
};

template <class Feed>
class EnvelopeReader {
public:
    using Message = typename Feed::Message;
    static constexpr size_t kCount = Feed::kNames.size();
    static constexpr size_t kStatus = kCount - 2;
    static constexpr size_t kPing = kCount - 1;

    explicit EnvelopeReader(std::string_view text) : r_(text) {}

    Result<Message> decode() {
        Message m;
        if (!read_message(m) || !r_.finish()) return make_error(r_.take_error());
        return m;
    }

private:
    static const std::string& enum_expecting() {
        static const std::string s = "adjacently tagged enum " + std::string(Feed::kName);
        return s;
    }
    static const std::string& ping_expecting() {
        static const std::string s = "unit variant " + std::string(Feed::kName) + "::Ping";
        return s;
    }

    bool read_message(Message& m) {
        int c = r_.peek_ws();
        if (c == '{') return read_object(m);
        if (c == '[') return read_array(m);
        return r_.invalid_type(enum_expecting());
    }

    // The content of variant `index` from the text.
    bool content_from_text(size_t index, Message& m) {
        if (index == kPing) {
            m.template emplace<FeedPing>();
            return r_.read_unit(ping_expecting());
        }
        if (index == kStatus) {
            // A struct variant: an object only; an array is entered and refused.
            if (r_.peek_ws() == '[') return r_.refuse_container(json::Record<StatusContent<Feed::kId>>::expecting);
            StatusContent<Feed::kId> s;
            if (!json::read_record(r_, s)) return false;
            m.template emplace<FeedStatus>(FeedStatus{s.connected});
            return true;
        }
        if constexpr (kCount == 4) {
            if (index == 1) return Feed::read_second(r_, m);
        }
        return Feed::read_first(r_, m);
    }

    // The content of variant `index` from the kept "data" value.
    bool content_from_value(size_t index, const json::Value& v, Message& m) {
        std::string err;
        bool ok;
        if (index == kPing) {
            ok = v.is_null();
            if (ok) m.template emplace<FeedPing>();
            else err = json::invalid_type_text(v, ping_expecting());
        } else if (index == kStatus) {
            StatusContent<Feed::kId> s;
            ok = json::read_record(v, s, err);
            if (ok) m.template emplace<FeedStatus>(FeedStatus{s.connected});
        } else if (index == 1) {
            if constexpr (kCount == 4) ok = Feed::read_second(v, m, err);
            else ok = false;  // index 1 is "Status" on the three-variant feeds
        } else {
            ok = Feed::read_first(v, m, err);
        }
        if (!ok) return fail_after(r_, err);
        return true;
    }

    // Right after the key, before its colon.
    bool duplicate(std::string_view key) { return r_.fail_here(json::duplicate_field_text(key)); }

    bool read_object(Message& m) {
        if (!r_.enter()) return false;
        r_.bump();
        bool have_type = false, have_data = false, have_content = false;
        size_t index = 0;
        json::Value kept;
        bool first = true, more = false;
        for (;;) {
            if (!r_.object_next(first, more)) return false;
            if (!more) break;
            std::string_view key;
            if (!r_.read_key(key)) return false;
            if (key == "type") {
                if (have_type) return duplicate("type");
                if (!r_.colon() || !json::read_variant_name(r_, Feed::kNames.data(), kCount, index)) return false;
                have_type = true;
                if (have_data) {
                    if (!content_from_value(index, kept, m)) return false;
                    have_content = true;
                }
            } else if (key == "data") {
                if (have_data) return duplicate("data");
                if (!r_.colon()) return false;
                if (have_type) {
                    if (!content_from_text(index, m)) return false;
                    have_content = true;
                } else if (!r_.read_value(kept)) {
                    return false;
                }
                have_data = true;
            } else if (!r_.colon() || !r_.skip_value()) {
                return false;
            }
        }
        if (!have_type) {
            r_.bump();  // the closing brace
            return r_.fail_here(json::missing_field_text("type"));
        }
        if (!have_content) {
            // "type" alone: only a "Ping" is complete without "data".
            if (index != kPing) {
                r_.bump();
                return r_.fail_here(json::missing_field_text("data"));
            }
            m.template emplace<FeedPing>();
        }
        if (!r_.object_end()) return false;
        r_.leave();
        return true;
    }

    bool read_array(Message& m) {
        if (!r_.enter()) return false;
        r_.bump();
        bool first = true, more = false;
        if (!r_.array_next(first, more)) return false;
        if (!more) {
            r_.bump();  // the closing bracket
            return r_.fail_here(json::invalid_length_text(0, enum_expecting()));
        }
        size_t index = 0;
        if (!json::read_variant_identifier(r_, Feed::kNames.data(), kCount, index)) return false;
        if (!r_.array_next(first, more)) return false;
        if (!more) {
            r_.bump();
            return r_.fail_here(json::invalid_length_text(1, enum_expecting()));
        }
        if (!content_from_text(index, m)) return false;
        if (!r_.array_end()) return false;
        r_.leave();
        return true;
    }

    json::Reader r_;
};

}  // namespace

Result<ServerMessage> decode_server_message(std::string_view text) { return EnvelopeReader<AlertFeed>(text).decode(); }

Result<PatternServerMessage> decode_pattern_server_message(std::string_view text) {
    return EnvelopeReader<PatternFeed>(text).decode();
}

Result<NewsServerMessage> decode_news_server_message(std::string_view text) {
    return EnvelopeReader<NewsFeed>(text).decode();
}

}  // namespace tallyvane
