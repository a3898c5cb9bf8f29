// WebSocket client connection on Boost.Beast. This is the only source file of
// the program that includes Beast (it is slow to compile); what needs no
// Beast lives beside it: the address (ws_url), the TCP connect
// (tcp_connect) and options (tcp_options), the queue of items read
// (ws_frame_queue), the close texts (ws_close), the close deadline
// (ws_teardown, a header of Beast's types for this file alone) and the
// strand plumbing (on_strand).
//
// Every operation on a connection's stream runs on the connection's own strand.
// A reader coroutine on that strand reads one message at a time into the
// queue; control frames (ping, pong) reported by Beast while a message is
// being read are queued as they arrive, so the caller sees them in wire order.
//
// Once the closing handshake has begun, from either side or because the
// peer broke the protocol, the connection ends within kCloseWait.
#include "core/src/ws/ws_transport.hpp"

#include <chrono>
#include <variant>
#include <vector>

#include <openssl/ssl.h>

#include <type_traits>

#include <boost/asio/defer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/net/ip_literal.hpp"
#include "core/src/ws/on_strand.hpp"
#include "core/src/ws/tcp_connect.hpp"
#include "core/src/ws/tcp_options.hpp"
#include "core/src/ws/protocol/ws_close.hpp"
#include "core/src/ws/protocol/ws_frame_queue.hpp"
#include "core/src/ws/ws_teardown.hpp"
#include "core/src/ws/protocol/ws_url.hpp"
#include "core/net/tls_name.hpp"

namespace tallyvane::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(30);

using PlainWs = websocket::stream<FeedTcp>;
using TlsWs = websocket::stream<ssl::stream<FeedTcp>>;

}  // namespace

struct Connection::Impl : std::enable_shared_from_this<Connection::Impl> {
    explicit Impl(Strand s) : strand(std::move(s)), item_ready(strand) {}

    Strand strand;
    std::unique_ptr<ssl::context> tls_ctx;  // outlives the stream
    std::variant<std::monostate, std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> stream;
    std::string status_text;
    int status_code = 0;
    std::string keepalive_text = "unavailable";

    // Guarded by a lock of its own, so that try_next can take an item from
    // the caller's thread; everything else stays on the strand.
    FrameQueue queue;
    bool stopping = false;  // the owner let go of the connection
    asio::steady_timer item_ready;
    bool reading = false;  // a read is outstanding
    // Tasks waiting (rt::first_ready) for an item or the end.
    rt::ReadyWaiters ready_waiters;
    beast::flat_buffer read_buffer;

    template <class F>
    decltype(auto) with_stream(F&& f) {
        if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&stream)) return f(**p);
        return f(*std::get<std::unique_ptr<TlsWs>>(stream));
    }

    // After an item was queued: wakes the take() and the tasks in
    // rt::first_ready. Called on the connection's strand, whose handlers are
    // short: the reader of the frames runs next on this thread.
    void wake() {
        item_ready.cancel();
        ready_waiters.wake_all();
    }

    void push_message(Frame f) {
        queue.push_message(std::move(f));
        wake();
    }

    void push_final(Frame f) {
        if (queue.push_final(std::move(f))) wake();
    }

    void close_socket() {
        with_stream([](auto& ws) {
            error_code ec;
            beast::get_lowest_layer(ws).socket().close(ec);
        });
    }

    void shutdown() {
        stopping = true;
        queue.mark_ended();
        wake();
        close_socket();
    }

    // Set once we started the closing handshake (send_close).
    bool own_close = false;
    // Set when the peer broke the protocol in a way the WebSocket library
    // lets pass: the connection ends with this error instead of its close.
    std::string protocol_error;

    // A close frame arrived: the closing handshake has begun. The library
    // answers it and waits for the peer to end the connection, within the
    // deadline started here. A close code that breaks the protocol
    // (ws_close.hpp) fails the connection at once instead.
    template <class Ws>
    void on_close_frame(Ws& ws) {
        beast::get_lowest_layer(ws).start_closing_deadline();
        if (close_code_breaks_protocol(static_cast<std::uint16_t>(ws.reason().code))) {
            protocol_error = websocket::make_error_code(websocket::error::bad_close_code).message();
            close_socket();
        }
    }

    template <class Ws>
    void install_control_callback(Ws& ws) {
        ws.control_callback([this, &ws](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::close) {
                on_close_frame(ws);  // reported when the read ends
                return;
            }
            Frame f;
            f.kind = kind == websocket::frame_type::ping ? Frame::Kind::Ping : Frame::Kind::Pong;
            f.data.assign(payload.data(), payload.size());
            if (queue.push_control(std::move(f))) wake();
        });
    }

    // Reads the next message unless the caller has not yet taken enough of
    // the last ones (then taking one starts the read). Runs on the strand;
    // the completion handler keeps the connection alive while a read is
    // outstanding.
    void read_next() {
        if (stopping || reading) return;
        if (!queue.may_read()) return;
        reading = true;
        read_buffer.clear();
        with_stream([this](auto& ws) {
            using Ws = std::remove_reference_t<decltype(ws)>;
            ws.async_read(read_buffer, ReadDone<Ws>{shared_from_this(), &ws});
        });
    }

    // Completion of one message read. Each read is the next step of the
    // reader, so it counts as a continuation: a read whose data the socket
    // already holds completes on this thread instead of waking another worker.
    template <class Ws>
    struct ReadDone {
        std::shared_ptr<Impl> self;
        Ws* ws;
        void operator()(error_code ec, std::size_t) const {
            self->reading = false;
            self->on_read(*ws, ec);
        }
        friend bool asio_handler_is_continuation(ReadDone*) { return true; }
    };

    template <class Ws>
    void on_read(Ws& ws, error_code ec) {
        if (stopping) return;
        if (ec) {
            Frame f;
            if (own_close) {
                // Our close ends the connection however the read ended:
                // nothing more to read.
            } else if (!protocol_error.empty()) {
                f.kind = Frame::Kind::Error;
                f.data = protocol_error;
            } else if (ec == websocket::error::closed) {
                f.kind = Frame::Kind::Close;
                const auto& reason = ws.reason();
                if (reason.code != websocket::close_code::none) {
                    f.close_code = static_cast<std::uint16_t>(reason.code);
                    f.close_reason.assign(reason.reason.data(), reason.reason.size());
                }
            } else if (ec == asio::error::eof || ec == http::error::end_of_stream ||
                       ec == ssl::error::stream_truncated) {
                f.kind = Frame::Kind::End;
            } else {
                f.kind = Frame::Kind::Error;
                f.data = ec.message();
            }
            push_final(std::move(f));
            return;
        }
        Frame f;
        f.kind = ws.got_text() ? Frame::Kind::Text : Frame::Kind::Binary;
        f.data = beast::buffers_to_string(read_buffer.data());
        read_buffer.clear();
        push_message(std::move(f));
        read_next();
    }

    rt::Task<Frame> take() {
        for (;;) {
            auto cs = co_await asio::this_coro::cancellation_state;
            if (cs.cancelled() != asio::cancellation_type::none)
                throw boost::system::system_error(asio::error::operation_aborted);
            bool restart = false;
            if (auto f = queue.pop(restart)) {
                if (restart) read_next();
                co_return std::move(*f);
            }
            if (queue.finished() || stopping) co_return Frame{};
            item_ready.expires_at(asio::steady_timer::time_point::max());
            error_code ec;
            co_await item_ready.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    rt::Task<void> wait_ready() {
        for (;;) {
            auto cs = co_await asio::this_coro::cancellation_state;
            if (cs.cancelled() != asio::cancellation_type::none)
                throw boost::system::system_error(asio::error::operation_aborted);
            if (queue.has_item() || queue.finished() || stopping) co_return;
            item_ready.expires_at(asio::steady_timer::time_point::max());
            error_code ec;
            co_await item_ready.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    rt::Task<Result<void>> write_text(std::string text) {
        if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&stream)) {
            auto done = co_await text_on(**p, text);
            co_return done;
        }
        auto done = co_await text_on(*std::get<std::unique_ptr<TlsWs>>(stream), text);
        co_return done;
    }

    rt::Task<Result<void>> write_pong(std::string payload) {
        if (payload.size() > 125) co_return make_error("control frame payload too large");
        if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&stream)) {
            auto done = co_await pong_on(**p, payload);
            co_return done;
        }
        auto done = co_await pong_on(*std::get<std::unique_ptr<TlsWs>>(stream), payload);
        co_return done;
    }

    rt::Task<Result<void>> write_close() {
        if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&stream)) {
            auto done = co_await close_on(**p);
            co_return done;
        }
        auto done = co_await close_on(*std::get<std::unique_ptr<TlsWs>>(stream));
        co_return done;
    }

    template <class Ws>
    static rt::Task<Result<void>> text_on(Ws& ws, const std::string& text) {
        error_code ec;
        ws.text(true);
        co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return make_error(ec.message());
        co_return Result<void>{};
    }

    template <class Ws>
    static rt::Task<Result<void>> pong_on(Ws& ws, const std::string& payload) {
        error_code ec;
        websocket::ping_data data(payload.data(), payload.size());
        co_await ws.async_pong(data, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return make_error(ec.message());
        co_return Result<void>{};
    }

    template <class Ws>
    rt::Task<Result<void>> close_on(Ws& ws) {
        if (queue.finished()) co_return make_error("connection already closed");
        own_close = true;
        asio::steady_timer limit(strand);
        limit.expires_after(kCloseWait);
        auto done = std::make_shared<bool>(false);
        limit.async_wait([keep = shared_from_this(), done](error_code ec) {
            if (!ec && !*done) keep->close_socket();
        });
        error_code ec;
        co_await ws.async_close(websocket::close_reason{}, asio::redirect_error(asio::use_awaitable, ec));
        *done = true;
        limit.cancel();
        // The closing handshake consumed the peer's answer: nothing more to read.
        push_final(Frame{});
        if (ec && ec != websocket::error::closed) co_return make_error(ec.message());
        co_return Result<void>{};
    }
};

namespace {

// The upgrade request (without a User-Agent header) and its answer.
template <class Ws>
rt::Task<Result<void>> upgrade(Ws& ws, const Url& u, Connection::Impl& impl) {
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    ws.set_option(
        websocket::stream_base::decorator([](websocket::request_type& req) { req.erase(http::field::user_agent); }));
    websocket::response_type res;
    error_code ec;
    co_await ws.async_handshake(res, u.host_header, u.target, asio::redirect_error(asio::use_awaitable, ec));
    impl.status_code = static_cast<int>(res.result_int());
    impl.status_text = std::to_string(res.result_int()) + " " + std::string(http::obsolete_reason(res.result()));
    if (ec) {
        std::string text = ec.message();
        if (ec == websocket::error::upgrade_declined) text += " (HTTP status " + impl.status_text + ")";
        co_return make_error(std::move(text));
    }
    co_return Result<void>{};
}

// The upgrade on a connected stream, then the connection's reading set up.
template <class Ws>
rt::Task<Result<void>> finish_connect(std::unique_ptr<Ws> ws, const Url& u, const ConnectOptions& options,
                                      Connection::Impl& impl) {
    ws->read_message_max(options.max_message_bytes);
    auto up = co_await upgrade(*ws, u, impl);
    if (!up) co_return std::move(up).take_error();
    impl.install_control_callback(*ws);
    impl.stream = std::move(ws);
    co_return Result<void>{};
}

// The TLS session over the connected stream: the system's trust roots and
// the extra authority, the server name sent (not for an address) and the
// certificate checked against the host.
rt::Task<Result<std::unique_ptr<TlsWs>>> start_tls(FeedTcp tcp_stream, const Url& u, const ConnectOptions& options,
                                                   Connection::Impl& impl) {
    impl.tls_ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
    auto& ctx = *impl.tls_ctx;
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    error_code ec;
    ctx.set_default_verify_paths(ec);
    if (!options.extra_ca_pem.empty()) {
        ctx.add_certificate_authority(asio::buffer(options.extra_ca_pem), ec);
        if (ec) co_return make_error("invalid extra certificate authority: " + ec.message());
    }
    ctx.set_verify_mode(ssl::verify_peer);
    auto ws = std::make_unique<TlsWs>(std::move(tcp_stream), ctx);
    auto& tls = ws->next_layer();
    if (!is_ip_literal(u.host) && !SSL_set_tlsext_host_name(tls.native_handle(), u.host.c_str()))
        co_return make_error("TLS error: cannot set the server name");
    // The certificate must name the host by the name rule of every TLS
    // client of the program (core/net/tls_name.hpp).
    if (!tls::expect_server_name(SSL_get0_param(tls.native_handle()), u.host))
        co_return make_error("TLS error: cannot set the name to verify");
    co_await tls.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return make_error(ec.message());
    beast::get_lowest_layer(*ws).expires_never();
    co_return ws;
}

rt::Task<Result<std::vector<tcp::endpoint>>> resolve(Strand& strand, const Url& u) {
    tcp::resolver resolver(strand);
    error_code ec;
    auto results = co_await resolver.async_resolve(u.host, u.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return make_error(ec.message());
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    co_return endpoints;
}

rt::Task<Result<std::shared_ptr<Connection::Impl>>> do_connect(Strand strand, std::string url, ConnectOptions options) {
    auto parsed = parse_url(url);
    if (!parsed) co_return std::move(parsed).take_error();
    const Url& u = *parsed;
    auto impl = std::make_shared<Connection::Impl>(strand);

    auto endpoints = co_await resolve(strand, u);
    if (!endpoints) co_return std::move(endpoints).take_error();

    beast::tcp_stream tcp_stream(strand);
    tcp_stream.expires_after(kConnectTimeout);
    // Named operations instead of temporaries inside co_await expressions
    // (g++ 12; see core/rt/task.hpp).
    auto connect_op = connect_cloexec(tcp_stream.socket(), std::move(*endpoints), kConnectTimeout);
    error_code ec = co_await std::move(connect_op);
    if (ec) co_return make_error(ec.message());
    const int fd = tcp_stream.socket().native_handle();
    if (options.no_delay) set_no_delay(fd);
    if (options.keepalive) impl->keepalive_text = set_keepalive(fd);

    if (!u.tls) {
        tcp_stream.expires_never();
        auto ws = std::make_unique<PlainWs>(FeedTcp(std::move(tcp_stream)));
        auto finish_op = finish_connect(std::move(ws), u, options, *impl);
        auto done = co_await std::move(finish_op);
        if (!done) co_return std::move(done).take_error();
        co_return impl;
    }
    FeedTcp feed_tcp(std::move(tcp_stream));
    auto tls_op = start_tls(std::move(feed_tcp), u, options, *impl);
    auto ws = co_await std::move(tls_op);
    if (!ws) co_return std::move(ws).take_error();
    auto finish_op = finish_connect(std::move(*ws), u, options, *impl);
    auto done = co_await std::move(finish_op);
    if (!done) co_return std::move(done).take_error();
    co_return impl;
}

}  // namespace

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Connection::~Connection() {
    asio::post(impl_->strand, [impl = impl_] { impl->shutdown(); });
}

rt::Task<Result<std::unique_ptr<Connection>>> Connection::connect(std::string url, ConnectOptions options) {
    auto ex = co_await asio::this_coro::executor;
    Strand strand = rt::make_task_strand(ex);
    auto op = do_connect(strand, std::move(url), std::move(options));
    auto r = co_await on_strand(strand, std::move(op));
    if (!r) co_return std::move(r).take_error();
    auto impl = std::move(*r);
    asio::post(impl->strand, [impl] { impl->read_next(); });
    co_return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

std::optional<Frame> Connection::try_next() {
    bool restart = false;
    auto f = impl_->queue.pop(restart);
    // Deferred: the reader resumes on this thread after the caller's handler
    // rather than waking another worker for it.
    if (restart) asio::defer(impl_->strand, [impl = impl_] { impl->read_next(); });
    return f;
}

bool Connection::has_item() const { return impl_->queue.has_item(); }

rt::ReadySource Connection::ready_source() const {
    const auto* impl = impl_.get();
    return impl_->ready_waiters.source([impl] { return impl->queue.ready_now(); });
}

const std::string& Connection::status_text() const { return impl_->status_text; }
int Connection::status_code() const { return impl_->status_code; }
const std::string& Connection::keepalive_text() const { return impl_->keepalive_text; }

rt::Task<Frame> Connection::next() {
    auto impl = impl_;
    auto op = impl->take();
    auto done = co_await on_strand(impl->strand, std::move(op));
    co_return done;
}

rt::Task<void> Connection::ready() {
    auto impl = impl_;
    auto op = impl->wait_ready();
    co_await on_strand(impl->strand, std::move(op));
}

rt::Task<Result<void>> Connection::send_text(std::string text) {
    auto impl = impl_;
    auto op = impl->write_text(std::move(text));
    auto done = co_await on_strand(impl->strand, std::move(op));
    co_return done;
}

rt::Task<Result<void>> Connection::send_pong(std::string payload) {
    auto impl = impl_;
    auto op = impl->write_pong(std::move(payload));
    auto done = co_await on_strand(impl->strand, std::move(op));
    co_return done;
}

rt::Task<Result<void>> Connection::send_close() {
    auto impl = impl_;
    auto op = impl->write_close();
    auto done = co_await on_strand(impl->strand, std::move(op));
    co_return done;
}

}  // namespace tallyvane::ws
