// Racing two waits: first_of runs two tasks together and keeps the result of
// the first to complete, cancelling the other; first_ready waits for the
// first of two readiness waits without starting any task. Order says which
// wins when both are ready at once.
//
//     auto r = co_await rt::first_of(shutdown.changed(), rt::sleep(pause), rt::Order::Fixed);
//     if (r.index() == 1) { /* the pause is over */ }
//     if (co_await rt::first_ready(rx, shutdown) == 0) { auto v = rx.try_recv(); /* ... */ }

#pragma once

#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/rt/detail/wait.hpp"
#include "core/rt/detail/wait_either.hpp"
#include "core/rt/ready.hpp"
#include "core/rt/task.hpp"

namespace tallyvane::rt {

enum class Order {
    Fixed,   // when both have completed, the first wins
    Random,  // when both have completed, either may win (chosen at random)
};

namespace detail {
bool pick_second_at_random();
}

// Runs a and b together on the calling task's strand and returns the result
// of the one that completed first; the other is cancelled and awaited before
// first_of returns. Both start in argument order, so a wait that is ready at
// once completes before the other has had a chance to.
//
// When both completed (the loser finished before its cancellation reached
// it), Order decides, and the loser's result is DISCARDED. So race only waits
// whose result may be dropped: readiness waits (Receiver::ready,
// WatchReceiver::changed, sleep) and then take the value synchronously (e.g.
// Receiver::try_recv) after first_of has returned. Never race Receiver::recv
// or Notify::notified: their value or stored signal could be lost.
//
// An exception is only rethrown when neither completed normally (e.g. the
// calling task itself was cancelled): the one of the first to complete.
template <class A, class B>
Task<std::variant<ValueOf<A>, ValueOf<B>>> first_of(Task<A> a, Task<B> b, Order order = Order::Fixed) {
    namespace asio = boost::asio;
    using R = std::variant<ValueOf<A>, ValueOf<B>>;
    auto ex = co_await asio::this_coro::executor;
    auto [completion, ea, ra, eb, rb] = co_await asio::experimental::make_parallel_group(
                                            asio::co_spawn(ex, detail::wrap_value(std::move(a)), asio::deferred),
                                            asio::co_spawn(ex, detail::wrap_value(std::move(b)), asio::deferred))
                                            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    const bool a_ok = !ea && ra.has_value();
    const bool b_ok = !eb && rb.has_value();
    if (a_ok && b_ok) {
        if (order == Order::Random && detail::pick_second_at_random())
            co_return R(std::in_place_index<1>, std::move(*rb));
        co_return R(std::in_place_index<0>, std::move(*ra));
    }
    if (a_ok) co_return R(std::in_place_index<0>, std::move(*ra));
    if (b_ok) co_return R(std::in_place_index<1>, std::move(*rb));
    std::rethrow_exception(completion[0] == 0 ? ea : eb);
}

// Completes with 0 once a would complete at once, or with 1 for b. a and b
// are readiness waits that take nothing (Receiver::ready,
// WatchReceiver::changed, ws::Connection::ready): see their ready_source().
// When both are ready already, Order decides as in first_of. Unlike first_of
// it starts no tasks: when one is ready it completes without suspending, and
// otherwise the caller waits on both lists at once. Take the value
// afterwards (try_recv, changed(), try_next). Throws operation_aborted when
// the calling task is cancelled.
template <class A, class B>
Task<std::size_t> first_ready(const A& a, const B& b, Order order = Order::Fixed) {
    ReadySource sa = a.ready_source();
    ReadySource sb = b.ready_source();
    auto cs = co_await boost::asio::this_coro::cancellation_state;
    if (cs.cancelled() == boost::asio::cancellation_type::none && detail::fast_path_allowed()) {
        const auto is_ready = [](ReadySource& s) {
            if (!s.st) return true;  // an empty source never waits
            std::lock_guard lk(s.st->mutex);
            return s.ready();
        };
        const bool second_first = order == Order::Random && detail::pick_second_at_random();
        if (second_first) {
            if (is_ready(sb)) co_return 1;
            if (is_ready(sa)) co_return 0;
        } else {
            if (is_ready(sa)) co_return 0;
            if (is_ready(sb)) co_return 1;
        }
    }
    auto which = co_await detail::wait_either(std::move(sa), std::move(sb));
    co_return which;
}

}  // namespace tallyvane::rt
