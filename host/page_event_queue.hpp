// The page events that wait for the page, in the order in which they were
// emitted. The window shell keeps one: emitters append to it from any
// thread, and the GUI thread takes what waits, oldest first and up to a size,
// whenever the page has taken the previous batch.
//
// An event name may be bounded: of the events of that name, at most the
// bound wait; each one beyond it drops the oldest of them. Events of other
// names are never dropped, and the events kept keep their order. The alert
// events are bounded by the number of alerts the page holds, since the page
// would cut the older ones from its list anyway.
//
// Not thread-safe: its owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::host {

class PageEventQueue {
public:
    struct Event {
        std::string name;
        std::string payload;  // compact JSON text
    };

    // At most `most` events named `name` wait from now on (those waiting
    // beyond it are dropped at once, oldest first). A later bound of the
    // same name replaces this one.
    void bound(std::string_view name, std::size_t most);
    // The bound of a name, or nothing.
    const std::size_t* bound_of(std::string_view name) const;

    // Appends one event (payload: its compact JSON text).
    void push(std::string_view name, std::string payload);

    // The oldest waiting events, oldest first, whose names and payloads come
    // to at most most_bytes together (at least one event, however large);
    // the others wait on.
    std::vector<Event> take(std::size_t most_bytes = SIZE_MAX);

    bool empty() const { return entries_.size() == holes_; }
    // Events waiting.
    std::size_t size() const { return entries_.size() - holes_; }
    // Events dropped by their bound since the queue was made.
    std::uint64_t dropped() const { return dropped_; }

private:
    struct Entry {
        std::uint64_t seq;
        std::string name;
        std::string payload;
        bool dropped = false;
    };
    struct Bound {
        std::string name;
        std::size_t most;
        std::deque<std::uint64_t> waiting;  // sequence numbers, oldest first
    };

    void fit(Bound& bound);
    void drop(std::uint64_t seq);

    // Sorted by seq. Dropped entries stay as holes (payload freed) until
    // they reach the front or outnumber the live ones.
    std::deque<Entry> entries_;
    std::size_t holes_ = 0;
    std::vector<Bound> bounds_;
    std::uint64_t next_seq_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace tallyvane::host
