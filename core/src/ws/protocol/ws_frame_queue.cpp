/*
 * Every push and pop holds the mutex; the two atomics mirror the queue's size and end, so that
 * other threads can poll them without locking.
 */
#include "core/src/ws/protocol/ws_frame_queue.hpp"

#include <utility>

namespace tallyvane::ws {

void FrameQueue::push(Frame f, bool counts_as_message) {
    if (counts_as_message) ++queued_messages_;
    else ++queued_control_;
    queue_.push_back(std::move(f));
    queued_total_.fetch_add(1, std::memory_order_release);
}

void FrameQueue::push_message(Frame f) {
    std::lock_guard lk(mu_);
    push(std::move(f), true);
}

bool FrameQueue::push_control(Frame f) {
    std::lock_guard lk(mu_);
    // At the limit the frame is refused, and no count changes.
    if (queued_control_ >= kMaxQueuedControl) return false;
    push(std::move(f), false);
    return true;
}

bool FrameQueue::push_final(Frame f) {
    std::lock_guard lk(mu_);
    // A second final item is refused, so the owner sees only one end.
    if (finished_) return false;
    finished_ = true;
    ended_.store(true, std::memory_order_release);
    push(std::move(f), true);
    return true;
}

std::optional<Frame> FrameQueue::pop(bool& restart) {
    std::lock_guard lk(mu_);
    restart = false;
    if (queue_.empty()) return std::nullopt;
    Frame f = std::move(queue_.front());
    queue_.pop_front();
    queued_total_.fetch_sub(1, std::memory_order_release);
    if (f.is_message()) {
        // The count before the take is compared: with kReadAhead 8, going from 8 to 7 sets
        // restart, since may_read stopped the reader at 8.
        restart = queued_messages_-- >= kReadAhead;
    } else if (f.is_control()) {
        --queued_control_;
    }
    return f;
}

bool FrameQueue::finished() const {
    std::lock_guard lk(mu_);
    return finished_;
}

bool FrameQueue::may_read() const {
    std::lock_guard lk(mu_);
    return !finished_ && queued_messages_ < kReadAhead;
}

}  // namespace tallyvane::ws
