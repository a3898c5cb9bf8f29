// The TCP connect of the WebSocket transport: the addresses of a host tried
// as web clients do (core/net/happy_eyeballs.hpp), each socket opened
// close-on-exec.
#pragma once

#include <chrono>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "core/rt/task.hpp"

namespace tallyvane {

// Connects to the endpoints: the families interleaved, the next attempt
// started kAttemptDelay after the one before unless one has connected (at
// once when all so far have failed), the first to connect kept in socket
// and the others closed; all within timeout. The attempts' sockets are made
// on socket's executor (a strand: the attempts' completions run there).
// Each socket is opened close-on-exec: the library opens its sockets without
// the flag, and such a socket would be inherited by every program the
// process starts (a browser started from the window would hold the feed open
// for as long as it runs). Fails with the error of the attempt that failed
// last, with the timeout (boost::beast's error::timeout), or with
// operation_aborted when the calling task is cancelled.
rt::Task<boost::system::error_code> connect_cloexec(boost::asio::ip::tcp::socket& socket,
                                                    std::vector<boost::asio::ip::tcp::endpoint> endpoints,
                                                    std::chrono::steady_clock::duration timeout);

}  // namespace tallyvane
