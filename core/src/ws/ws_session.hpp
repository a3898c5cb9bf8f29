// A feed's session on one WebSocket connection, as every WebSocket feed reads
// it (the alert feed's client, core/src/ws_consumer; the pattern and news
// feeds, app/feeds/ws_feeds): the next item of the connection unless the feed's
// own wait (its stop flag, its reconfiguration channel) is ready first, and
// what each kind of item does. A text message goes to the feed; a ping was
// answered by the connection already and is only logged; a binary message or
// a pong is dropped; a close frame, a failure or the end of the stream ends
// the session, which says how. The feed's "Ping" message is answered with
// the text pong below.
//
//     struct AlertFeed {
//         ws::SessionLines lines;
//         rt::WatchReceiver& own() { return shutdown; }      // anything with ready_source()
//         bool own_pending() { return shutdown.has_changed(); }
//         rt::Task<ws::OwnStep> on_own();                     // the wait's turn
//         rt::Task<void> on_text(std::string& text);          // one text message
//     };
//     ws::SessionEnd end = co_await ws::read_session(conn, feed, true);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/runtime.hpp"
#include "core/src/ws/protocol/ws_close.hpp"
#include "core/src/ws/ws_transport.hpp"

namespace tallyvane::ws {

// The application-level pong, the answer to a feed's "Ping" message.
inline constexpr std::string_view kTextPong = "{\"type\":\"Pong\"}";

// Sends kTextPong; a failed send is ignored.
rt::Task<void> send_text_pong(Connection& conn);

// The lines a session writes about the items that are not messages of the
// feed; nullptr: no line.
struct SessionLines {
    const char* target;  // log target
    const char* ping;    // INFO: a ping came (the connection answered it)
    const char* binary;  // DEBUG: a binary message came (dropped)
    const char* pong;    // DEBUG: a pong came
    const char* closed;  // INFO: the server's close frame; "{}" shows it (describe_close)
};

// How a session ended.
struct SessionEnd {
    enum class Why {
        Own,     // the feed's own wait ended it (on_own)
        Closed,  // the server's close frame (its line written already)
        Failed,  // the connection failed; error holds its text
        Ended,   // the stream ended without a close frame
    };
    Why why = Why::Own;
    std::string error;
};

// What the feed's own wait did at its turn.
enum class OwnStep {
    Continue,      // nothing for the session: read on
    StopWatching,  // the wait can never be ready with news again: read on without it
    EndSession,    // the session is over (the feed has closed the connection)
};

// Reads items of conn until the session ends. The feed's own wait is looked
// at first, so when it is ready it wins over an item already waiting; while
// it is not, an item already read is taken without suspending and without a
// hop to the connection's strand. With watch_own false (or once on_own said
// StopWatching) only the connection is waited for. Feed has:
//   lines                              SessionLines
//   own()                              the wait, for rt::first_ready (a ready_source())
//   own_pending()                      true when the wait is ready now
//   on_own() -> rt::Task<OwnStep>      the wait's turn
//   on_text(std::string&) -> rt::Task<void>   one text message
template <class Feed>
rt::Task<SessionEnd> read_session(Connection& conn, Feed& feed, bool watch_own) {
    const SessionLines& lines = feed.lines;
    auto logger = log::get(lines.target);
    bool watching = watch_own;
    for (;;) {
        std::optional<Frame> waiting;
        if (!watching || !feed.own_pending()) waiting = conn.try_next();
        if (waiting) {
            // Fast path: the feed's wait is not ready and a frame is waiting.
        } else if (watching) {
            const std::size_t first = co_await rt::first_ready(feed.own(), conn, rt::Order::Fixed);
            if (first == 0 || feed.own_pending()) {
                const OwnStep step = co_await feed.on_own();
                if (step == OwnStep::EndSession) {
                    SessionEnd end;
                    co_return end;
                }
                if (step == OwnStep::StopWatching) watching = false;
                continue;
            }
            // The frame read already is taken here, without a hop to the
            // connection's strand.
            waiting = conn.try_next();
        }
        Frame frame;
        if (waiting) frame = std::move(*waiting);
        else frame = co_await conn.next();
        switch (frame.kind) {
            case Frame::Kind::Text: co_await feed.on_text(frame.data); break;
            case Frame::Kind::Binary:
                if (lines.binary) logger->debug(lines.binary);
                break;
            case Frame::Kind::Ping:
                // The connection has already answered with a pong carrying the
                // same payload, before reading on.
                logger->info(lines.ping);
                break;
            case Frame::Kind::Pong:
                if (lines.pong) logger->debug(lines.pong);
                break;
            case Frame::Kind::Close: {
                logger->info(fmt::runtime(lines.closed), log::escape_controls(describe_close(frame)));
                SessionEnd end{SessionEnd::Why::Closed, {}};
                co_return end;
            }
            case Frame::Kind::Error: {
                SessionEnd end{SessionEnd::Why::Failed, std::move(frame.data)};
                co_return end;
            }
            case Frame::Kind::End: {
                SessionEnd end{SessionEnd::Why::Ended, {}};
                co_return end;
            }
        }
    }
}

}  // namespace tallyvane::ws
