// The queue of items a WebSocket connection has read, without any I/O: wire
// order, the read-ahead limit and when the reader may read again, the cap on
// control frames, the one final item, and the readiness seen from any thread.
#include <gtest/gtest.h>

#include <string>

#include "core/src/ws/protocol/ws_frame_queue.hpp"

namespace tallyvane::ws {
namespace {

Frame frame(Frame::Kind kind, std::string data = {}) {
    Frame f;
    f.kind = kind;
    f.data = std::move(data);
    return f;
}

// Runs ops on a fresh queue and tells what came out. Ops: 'm' queues a text
// message, 'b' a binary one, 'p' a ping, 'o' a pong, 'c' a close, 'e' an
// error (final items); 't' takes one item. Each take shows the kind's letter
// (T B P O C E), '!' when the reader may read again now, or '-' for an
// empty queue. After the ops: "|" then 'r' when the reader may read, 'q' when
// an item is queued, 'f' when the final item was queued, 'w' when a wait
// would complete at once.
std::string run(const std::string& ops) {
    FrameQueue q;
    std::string out;
    for (char op : ops) {
        switch (op) {
            case 'm': q.push_message(frame(Frame::Kind::Text, "t")); break;
            case 'b': q.push_message(frame(Frame::Kind::Binary, "b")); break;
            case 'p': q.push_control(frame(Frame::Kind::Ping)); break;
            case 'o': q.push_control(frame(Frame::Kind::Pong)); break;
            case 'c': q.push_final(frame(Frame::Kind::Close)); break;
            case 'e': q.push_final(frame(Frame::Kind::Error, "broken")); break;
            case 't': {
                bool restart = false;
                auto f = q.pop(restart);
                if (!f) {
                    out += '-';
                    break;
                }
                out += "TBPOCEX"[static_cast<int>(f->kind)];
                if (restart) out += '!';
                break;
            }
        }
    }
    out += '|';
    if (q.may_read()) out += 'r';
    if (q.has_item()) out += 'q';
    if (q.finished()) out += 'f';
    if (q.ready_now()) out += 'w';
    return out;
}

TEST(WsFrameQueue, KeepsWireOrderAndTheReadAheadLimit) {
    struct Case {
        const char* name;
        std::string ops;
        std::string want;
    } cases[] = {
        {"empty", "t", "-|r"},
        {"wire order",
         "mpbo"
         "tttt",
         "TPBO|r"},
        {"seven messages: the reader goes on", "mmmmmmm", "|rqw"},
        {"eight messages: the reader waits", "mmmmmmmm", "|qw"},
        {"the take below the limit restarts it",
         "mmmmmmmm"
         "tt",
         "T!T|rqw"},
        {"control frames do not count",
         "mmmmmmm"
         "pppp",
         "|rqw"},
        {"a control frame taken restarts nothing",
         "mmmmmmmm"
         "p"
         "tt",
         "T!T|rqw"},
        {"the final item after the messages",
         "mmc"
         "tttt",
         "TTC-|fw"},
        {"one final item only",
         "ec"
         "tt",
         "E-|fw"},
        {"the final item holds the reader", "c", "|qfw"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.ops), c.want) << c.name;
}

TEST(WsFrameQueue, ControlFramesBeyondTheCapAreDropped) {
    FrameQueue q;
    for (std::size_t i = 0; i < FrameQueue::kMaxQueuedControl; ++i)
        ASSERT_TRUE(q.push_control(frame(Frame::Kind::Ping, std::to_string(i))));
    EXPECT_FALSE(q.push_control(frame(Frame::Kind::Pong)));
    q.push_message(frame(Frame::Kind::Text, "still queued"));
    bool restart = false;
    EXPECT_EQ(q.pop(restart)->data, "0");
    EXPECT_TRUE(q.push_control(frame(Frame::Kind::Pong, "room again")));
    std::string last;
    while (auto f = q.pop(restart)) last = f->data;
    EXPECT_EQ(last, "room again");
}

TEST(WsFrameQueue, AnOwnerThatLetGoMakesEveryWaitReady) {
    FrameQueue q;
    EXPECT_FALSE(q.ready_now());
    q.mark_ended();
    EXPECT_TRUE(q.ready_now());
    EXPECT_FALSE(q.has_item());
    EXPECT_FALSE(q.finished()) << "nothing final was read";
    EXPECT_TRUE(q.push_final(frame(Frame::Kind::End)));
}

}  // namespace
}  // namespace tallyvane::ws
