// The items a WebSocket connection has read and its owner has not taken yet,
// without any I/O: the connection's reader (on its strand) puts them in, the
// owner takes them out, from its own thread or through the strand.
//
// The reader stays at most kReadAhead messages ahead of the owner: once that
// many are queued it stops, and the take that brings the count below the
// limit says so (restart), so that a slow owner slows the peer down instead
// of buffering. Control frames (ping, pong) queue in wire order among the
// messages; beyond kMaxQueuedControl of them the rest are dropped from the
// queue (their pongs are still sent). The final item (Close, Error, End) is
// queued once; later ones are dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "core/src/ws/protocol/ws_frame.hpp"

namespace tallyvane::ws {

class FrameQueue {
public:
    // Messages read ahead of the owner at most.
    static constexpr std::size_t kReadAhead = 8;
    // Control frames queued at most while the owner is busy.
    static constexpr std::size_t kMaxQueuedControl = 1024;

    // Queues a message (text or binary).
    void push_message(Frame f);
    // Queues a ping or pong; false (and nothing queued) when kMaxQueuedControl
    // of them are queued already.
    bool push_control(Frame f);
    // Queues the final item; false (and nothing queued) when one was queued
    // already.
    bool push_final(Frame f);

    // The oldest item; restart is set when the reader was held back by
    // kReadAhead and may read again now.
    std::optional<Frame> pop(bool& restart);

    // The final item was queued (it may have been taken since).
    bool finished() const;
    // The reader may read the next message: no final item, and fewer than
    // kReadAhead messages queued.
    bool may_read() const;
    // From any thread: an item is queued.
    bool has_item() const { return queued_total_.load(std::memory_order_acquire) > 0; }
    // From any thread: an item is queued, or the connection has ended (the
    // final item was queued, or mark_ended was called).
    bool ready_now() const { return has_item() || ended_.load(std::memory_order_acquire); }
    // The owner let go of the connection: nothing more will be queued.
    void mark_ended() { ended_.store(true, std::memory_order_release); }

private:
    void push(Frame f, bool counts_as_message);

    mutable std::mutex mu_;
    std::deque<Frame> queue_;
    std::size_t queued_messages_ = 0;  // messages and the final item
    std::size_t queued_control_ = 0;
    bool finished_ = false;
    std::atomic<std::size_t> queued_total_{0};  // queue_.size()
    std::atomic<bool> ended_{false};
};

}  // namespace tallyvane::ws
