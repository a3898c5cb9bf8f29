// Select over two channels: waits until one of two receivers has a value or
// has ended, and takes the value from that one only, so nothing is lost on
// the side not chosen.
//
//     auto s = co_await rt::select(events_rx, reconnect_rx, rt::Order::Random);
//     if (s.side == rt::Side::First) {
//         if (!s.first) co_return;  // the events channel has ended
//         handle(std::move(*s.first));
//     }

#pragma once

#include <optional>
#include <utility>

#include "core/rt/channel.hpp"
#include "core/rt/race.hpp"
#include "core/rt/task.hpp"

namespace tallyvane::rt {

// Which of the two receivers of select() was ready.
enum class Side { First, Second };

// What select() found: the side that was ready and, on that side, the value
// taken from it, or nothing when that channel has ended (every sender gone
// and nothing left queued). The other side's member is always empty.
template <class A, class B>
struct Selected {
    Side side = Side::First;
    std::optional<A> first;
    std::optional<B> second;
};

// Waits until one of two channels has a value or has ended, and takes that
// value. A value already queued is taken at once without suspending, looking
// at a first (or, with Order::Random, at either first, chosen at random);
// otherwise the task waits on both at once (first_ready), and when both turn
// ready together Order decides as in first_of. Nothing is taken from the side
// not chosen, so no value is lost. A side that has ended is reported each
// time it is chosen: wait on the other one alone from then on (recv()).
// Throws operation_aborted when the task is cancelled while it waits.
template <class A, class B>
Task<Selected<A, B>> select(Receiver<A>& a, Receiver<B>& b, Order order = Order::Fixed) {
    using R = Selected<A, B>;
    const auto from_a = [](std::optional<A> value) {
        R r;
        r.side = Side::First;
        r.first = std::move(value);
        return r;
    };
    const auto from_b = [](std::optional<B> value) {
        R r;
        r.side = Side::Second;
        r.second = std::move(value);
        return r;
    };
    if (order == Order::Random && detail::pick_second_at_random()) {
        if (auto v = b.try_recv()) co_return from_b(std::move(v));
        if (auto v = a.try_recv()) co_return from_a(std::move(v));
    } else {
        if (auto v = a.try_recv()) co_return from_a(std::move(v));
        if (auto v = b.try_recv()) co_return from_b(std::move(v));
    }
    for (;;) {
        if (co_await first_ready(a, b, order) == 0) {
            if (auto v = a.try_recv()) co_return from_a(std::move(v));
            if (a.poll_ready() == std::optional<bool>(false)) co_return from_a(std::nullopt);
        } else {
            if (auto v = b.try_recv()) co_return from_b(std::move(v));
            if (b.poll_ready() == std::optional<bool>(false)) co_return from_b(std::nullopt);
        }
        // What woke the wait was taken meanwhile (only possible with a
        // second reader of the channel): wait again.
    }
}

}  // namespace tallyvane::rt
