// Runs a coroutine of the WebSocket transport to its end on an I/O context
// of its own, for tests that call the transport directly.
//
//     auto got = test::run_ws(read_all(server.url(test::kAlertsPath)));
#pragma once

#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/src/ws/on_strand.hpp"
#include "core/src/ws/ws_transport.hpp"

namespace tallyvane::test {

// The value goes in a box (ws::detail::boxed): the future of co_spawn needs
// a default-constructible type.
template <class T>
T run_ws(rt::Task<T> aw) {
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(io, ws::detail::boxed(std::move(aw)), boost::asio::use_future);
    io.run();
    return std::move(*fut.get());
}

}  // namespace tallyvane::test
