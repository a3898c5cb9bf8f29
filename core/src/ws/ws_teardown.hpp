// The close deadline of the WebSocket transport: the TCP stream under a
// connection, whose closing phase ends within kCloseWait. Beast's own types
// appear here, so only core/src/ws/ws_transport.cpp (the one source file that
// includes Beast) includes this header.
//
// The WebSocket library ends a connection by waiting for the peer to end the
// TCP connection (its "teardown"), with no limit of its own; the teardown
// functions below take its place for FeedTcp, so that once the closing
// handshake has begun, from either side or because the peer broke the
// protocol, every read and write on the stream, that wait included, ends by
// the deadline: a peer that answers our close, or sends its own, and then
// keeps the TCP connection open is not waited for beyond it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/compose.hpp>
#include <boost/asio/coroutine.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>

namespace tallyvane::ws {

// How long the closing phase may take, from the first close frame (ours or
// the peer's) or protocol fault to the closed socket.
inline constexpr auto kCloseWait = std::chrono::seconds(2);

// A beast::tcp_stream whose closing phase has a deadline.
class FeedTcp : public boost::beast::tcp_stream {
public:
    explicit FeedTcp(boost::beast::tcp_stream&& s) : boost::beast::tcp_stream(std::move(s)) {}

    // Starts the deadline the first time; later calls keep it. Reads and
    // writes still running when it passes fail, and the socket is closed.
    void start_closing_deadline() {
        if (closing_) return;
        closing_ = true;
        expires_after(kCloseWait);
    }

private:
    bool closing_ = false;
};

// The wait for the peer's end of the TCP connection after the closing
// handshake: reads and drops what still arrives until the peer ends the
// connection, or the deadline has passed. Either way the socket is closed
// and the teardown succeeds, so the connection's end shows the close frame
// or protocol error that started it, not the way the wait ended.
struct TeardownOp {
    explicit TeardownOp(FeedTcp& s) : stream(s) {}
    FeedTcp& stream;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kTeardownBuffer);
    boost::asio::coroutine coro;

    static constexpr std::size_t kTeardownBuffer = 2048;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t = 0) {
        BOOST_ASIO_CORO_REENTER(coro) {
            for (;;) {
                BOOST_ASIO_CORO_YIELD stream.async_read_some(boost::asio::buffer(buffer.get(), kTeardownBuffer),
                                                             std::move(self));
                if (ec) break;
            }
            {
                boost::system::error_code ignored;
                stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
                stream.socket().close(ignored);
            }
            self.complete(boost::system::error_code{});
        }
    }
};

// Found by argument-dependent lookup from the WebSocket library in place of
// its own teardown of a beast::tcp_stream (a better match for FeedTcp).
template <class Handler>
void async_teardown(boost::beast::role_type, FeedTcp& stream, Handler&& handler) {
    stream.start_closing_deadline();
    boost::asio::async_compose<Handler, void(boost::system::error_code)>(TeardownOp(stream), handler, stream);
}

// Under TLS: the TLS shutdown (our close_notify, then the wait for the
// peer's), then the TCP teardown above, all within the one deadline and
// succeeding as above.
struct TlsTeardownOp {
    TlsTeardownOp(boost::asio::ssl::stream<FeedTcp>& s, boost::beast::role_type r) : stream(s), role(r) {}
    boost::asio::ssl::stream<FeedTcp>& stream;
    boost::beast::role_type role;
    boost::asio::coroutine coro;

    template <class Self>
    void operator()(Self& self, boost::system::error_code = {}) {
        BOOST_ASIO_CORO_REENTER(coro) {
            BOOST_ASIO_CORO_YIELD stream.async_shutdown(std::move(self));
            BOOST_ASIO_CORO_YIELD async_teardown(role, stream.next_layer(), std::move(self));
            self.complete(boost::system::error_code{});
        }
    }
};

template <class Handler>
void async_teardown(boost::beast::role_type role, boost::asio::ssl::stream<FeedTcp>& stream, Handler&& handler) {
    stream.next_layer().start_closing_deadline();
    boost::asio::async_compose<Handler, void(boost::system::error_code)>(TlsTeardownOp(stream, role), handler, stream);
}

}  // namespace tallyvane::ws
