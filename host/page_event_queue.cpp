#include "host/page_event_queue.hpp"

#include <algorithm>
#include <utility>

namespace tallyvane::host {

void PageEventQueue::bound(std::string_view name, std::size_t most) {
    for (auto& b : bounds_) {
        if (b.name != name) continue;
        b.most = most;
        fit(b);
        return;
    }
    Bound b{std::string(name), most, {}};
    // Events of the name that already wait count against the new bound.
    for (const auto& e : entries_)
        if (!e.dropped && e.name == name) b.waiting.push_back(e.seq);
    bounds_.push_back(std::move(b));
    fit(bounds_.back());
}

const std::size_t* PageEventQueue::bound_of(std::string_view name) const {
    for (const auto& b : bounds_)
        if (b.name == name) return &b.most;
    return nullptr;
}

void PageEventQueue::push(std::string_view name, std::string payload) {
    const std::uint64_t seq = next_seq_++;
    entries_.push_back(Entry{seq, std::string(name), std::move(payload)});
    for (auto& b : bounds_) {
        if (b.name != name) continue;
        b.waiting.push_back(seq);
        fit(b);
        break;
    }
}

void PageEventQueue::fit(Bound& b) {
    while (b.waiting.size() > b.most) {
        drop(b.waiting.front());
        b.waiting.pop_front();
    }
}

void PageEventQueue::drop(std::uint64_t seq) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), seq,
                               [](const Entry& e, std::uint64_t s) { return e.seq < s; });
    if (it == entries_.end() || it->seq != seq || it->dropped) return;
    it->dropped = true;
    std::string().swap(it->payload);  // its memory goes now, not when the hole does
    ++holes_;
    ++dropped_;
    while (!entries_.empty() && entries_.front().dropped) {
        entries_.pop_front();
        --holes_;
    }
    // Holes between events that are kept (older events of other names ahead
    // of them) are swept once they are as many as the events waiting.
    if (holes_ > 64 && holes_ * 2 > entries_.size()) {
        std::erase_if(entries_, [](const Entry& e) { return e.dropped; });
        holes_ = 0;
    }
}

std::vector<PageEventQueue::Event> PageEventQueue::take(std::size_t most_bytes) {
    std::vector<Event> out;
    std::size_t bytes = 0;
    while (!entries_.empty()) {
        Entry& e = entries_.front();
        if (e.dropped) {
            entries_.pop_front();
            --holes_;
            continue;
        }
        const std::size_t size = e.name.size() + e.payload.size();
        if (!out.empty() && bytes + size > most_bytes) break;
        bytes += size;
        // The oldest event waiting is the oldest of its name too.
        for (auto& b : bounds_) {
            if (b.name != e.name) continue;
            b.waiting.pop_front();
            break;
        }
        out.push_back(Event{std::move(e.name), std::move(e.payload)});
        entries_.pop_front();
    }
    return out;
}

}  // namespace tallyvane::host
