// Running an awaitable on a strand of its own from a task on another
// executor, with the task's cancellation reaching it: how the WebSocket
// transport runs every operation of a connection on the connection's strand.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/rt/task.hpp"

namespace tallyvane::ws {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

namespace detail {

// co_spawn needs a default-constructible result; Result<T> is not.
// (g++ 12 destroys the converted temporary of "co_return co_await x;" once
// too often when the types differ, so the value is named first.)
template <class T>
rt::Task<std::optional<T>> boxed(rt::Task<T> a) {
    T value = co_await std::move(a);
    co_return std::optional<T>(std::move(value));
}

}  // namespace detail

// Runs a on strand and resumes the caller on its own executor. Cancellation
// of the caller reaches a (delivered on the strand).
//
// The caller's cancellation is forwarded through a signal of our own that
// lives as long as anything may still use it: asio's own forwarding across
// executors queues a pointer to a signal that dies with the operation, so a
// cancellation racing the operation's end could touch freed memory.
template <class T>
rt::Task<T> on_strand(const Strand& strand, rt::Task<T> a) {
    namespace asio = boost::asio;
    auto signal = std::make_shared<asio::cancellation_signal>();  // emitted on strand only
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    asio::cancellation_slot caller = state.slot();
    if (caller.is_connected()) {
        caller.assign([signal, strand](asio::cancellation_type type) {
            asio::dispatch(strand, [signal, type] { signal->emit(type); });
        });
    }
    // Named locals instead of temporaries inside co_await expressions: g++ 12
    // mishandles the lifetime of such temporaries across suspension.
    if constexpr (std::is_void_v<T>) {
        auto inner = std::move(a);
        co_await asio::co_spawn(strand, std::move(inner),
                                asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
        if (caller.is_connected()) caller.clear();
    } else {
        auto inner = detail::boxed(std::move(a));
        auto r = co_await asio::co_spawn(strand, std::move(inner),
                                         asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
        if (caller.is_connected()) caller.clear();
        co_return std::move(*r);
    }
}

}  // namespace tallyvane::ws
