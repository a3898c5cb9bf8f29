/*
 * Races connection attempts over a family-interleaved address list under one overall deadline. The
 * coroutine and every connect completion share an Attempts record held by shared_ptr. Each
 * completion lowers the running count, may set the winner, records a real failure and cancels the
 * wake timer. That cancellation makes the sleeping coroutine re-check its loop at once. A new
 * attempt starts whenever none is running or the stagger has passed, and the loop ends on a
 * winner, when every address has failed, at the deadline or on cancellation.
 */
#include "core/src/ws/tcp_connect.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include "core/net/happy_eyeballs.hpp"

namespace tallyvane {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

rt::Task<error_code> connect_cloexec(tcp::socket& socket, std::vector<tcp::endpoint> endpoints,
                                     std::chrono::steady_clock::duration timeout) {
    // Shared with the attempts' completions, which run on the socket's
    // strand like this coroutine and may come after it has returned.
    struct Attempts {
        explicit Attempts(const asio::any_io_executor& ex) : wake(ex) {}
        std::vector<std::unique_ptr<tcp::socket>> sockets;
        std::size_t running = 0;
        std::optional<std::size_t> winner;
        // Returned as is for an empty endpoint list: no attempt starts, running stays 0 and the
        // loop returns this at once.
        error_code last_error = asio::error::not_found;
        asio::steady_timer wake;  // waited on by the coroutine, cancelled by each completion
        void close_all_but_winner() {
            for (std::size_t i = 0; i < sockets.size(); ++i) {
                error_code ignored;
                if (i != winner) sockets[i]->close(ignored);
            }
        }
    };
    const std::vector<tcp::endpoint> order = interleave_families(endpoints);

    const auto ex = socket.get_executor();
    auto attempts = std::make_shared<Attempts>(ex);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto next_start = std::chrono::steady_clock::now();
    std::size_t next = 0;
    while (!attempts->winner) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            attempts->close_all_but_winner();
            co_return boost::beast::error::timeout;
        }
        if (next < order.size() && (attempts->running == 0 || now >= next_start)) {
            const tcp::endpoint ep = order[next++];
            // The stagger counts from this start even when socket() fails below, so a failed open
            // still delays the next attempt while others are running.
            next_start = now + kAttemptDelay;
            const int fd =
                ::socket(ep.protocol().family(), ep.protocol().type() | SOCK_CLOEXEC, ep.protocol().protocol());
            if (fd < 0) {
                attempts->last_error = error_code(errno, boost::system::system_category());
                continue;
            }
            auto attempt = std::make_unique<tcp::socket>(ex);
            error_code ec;
            attempt->assign(ep.protocol(), fd, ec);
            if (ec) {
                ::close(fd);
                attempts->last_error = ec;
                continue;
            }
            const std::size_t index = attempts->sockets.size();
            // index equals the slot the push_back below gives this socket, and the lambda's copy
            // of attempts keeps every socket alive after the coroutine has returned.
            attempt->async_connect(ep, [attempts, index](error_code result) {
                --attempts->running;
                if (!result && !attempts->winner) attempts->winner = index;
                else if (result && result != asio::error::operation_aborted) attempts->last_error = result;
                attempts->wake.cancel();
            });
            attempts->sockets.push_back(std::move(attempt));
            ++attempts->running;
            continue;
        }
        if (attempts->running == 0) co_return attempts->last_error;  // every address failed
        // With addresses left, the sleep ends at the next stagger point or the deadline, whichever
        // is earlier; a completion cancels it sooner.
        attempts->wake.expires_at(next < order.size() ? std::min(next_start, deadline) : deadline);
        error_code ignored;
        co_await attempts->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        auto cs = co_await asio::this_coro::cancellation_state;
        if (cs.cancelled() != asio::cancellation_type::none) {
            // With winner cleared, close_all_but_winner closes every socket, even one that has
            // just connected.
            attempts->winner.reset();
            attempts->close_all_but_winner();
            co_return asio::error::operation_aborted;
        }
    }
    attempts->close_all_but_winner();
    // The winner's emptied slot stays in the vector until the last completion releases Attempts.
    socket = std::move(*attempts->sockets[*attempts->winner]);
    co_return error_code{};
}

}  // namespace tallyvane
