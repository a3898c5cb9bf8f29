// WebSocket client connection on Boost.Beast. This is the only source file of
// the program that includes Beast (it is slow to compile).
//
// Every operation on a connection's stream runs on the connection's own strand.
// A reader coroutine on that strand reads one message at a time into a small
// queue; control frames (ping, pong) reported by Beast while a message is
// being read are queued as they arrive, so the caller sees them in wire order.
// The reader stays at most a few messages ahead of the caller, so a slow
// caller slows the peer down instead of buffering.
//
// Once the closing handshake has begun, from either side or because the
// peer broke the protocol, the connection ends within kCloseWait: a peer
// that answers our close, or sends its own, and then keeps the TCP
// connection open is not waited for beyond that.
#include "core/src/ws_transport.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <variant>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <type_traits>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/coroutine.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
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

#include "core/happy_eyeballs.hpp"
#include "core/ip_literal.hpp"
#include "core/tls_name.hpp"
#include "core/url_text.hpp"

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
// How long send_close waits for the closing handshake before giving up on it.
constexpr auto kCloseWait = std::chrono::seconds(2);
// Messages read ahead of the caller at most; further reading waits until the
// caller has taken one, so a slow caller slows the peer down.
constexpr std::size_t kReadAhead = 8;
// Control frames queued beyond this many (while the caller is busy) are dropped
// from the queue; their pongs are still sent.
constexpr std::size_t kMaxQueuedControl = 1024;

// The TCP stream under a connection: a beast::tcp_stream whose closing
// phase has a deadline. The WebSocket library ends a connection by waiting
// for the peer to end the TCP connection (its "teardown"), with no limit of
// its own; the teardown functions below take its place for this type, so
// that once the closing handshake has begun every read and write on the
// stream, that wait included, ends by the deadline.
class FeedTcp : public beast::tcp_stream {
public:
    explicit FeedTcp(beast::tcp_stream&& s) : beast::tcp_stream(std::move(s)) {}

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
    asio::coroutine coro;

    static constexpr std::size_t kTeardownBuffer = 2048;

    template <class Self>
    void operator()(Self& self, error_code ec = {}, std::size_t = 0) {
        BOOST_ASIO_CORO_REENTER(coro) {
            for (;;) {
                BOOST_ASIO_CORO_YIELD stream.async_read_some(asio::buffer(buffer.get(), kTeardownBuffer),
                                                             std::move(self));
                if (ec) break;
            }
            {
                error_code ignored;
                stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                stream.socket().close(ignored);
            }
            self.complete(error_code{});
        }
    }
};

// Found by argument-dependent lookup from the WebSocket library in place of
// its own teardown of a beast::tcp_stream (a better match for FeedTcp).
template <class Handler>
void async_teardown(beast::role_type, FeedTcp& stream, Handler&& handler) {
    stream.start_closing_deadline();
    asio::async_compose<Handler, void(error_code)>(TeardownOp(stream), handler, stream);
}

// Under TLS: the TLS shutdown (our close_notify, then the wait for the
// peer's), then the TCP teardown above, all within the one deadline and
// succeeding as above.
struct TlsTeardownOp {
    TlsTeardownOp(ssl::stream<FeedTcp>& s, beast::role_type r) : stream(s), role(r) {}
    ssl::stream<FeedTcp>& stream;
    beast::role_type role;
    asio::coroutine coro;

    template <class Self>
    void operator()(Self& self, error_code = {}) {
        BOOST_ASIO_CORO_REENTER(coro) {
            BOOST_ASIO_CORO_YIELD stream.async_shutdown(std::move(self));
            BOOST_ASIO_CORO_YIELD async_teardown(role, stream.next_layer(), std::move(self));
            self.complete(error_code{});
        }
    }
};

template <class Handler>
void async_teardown(beast::role_type role, ssl::stream<FeedTcp>& stream, Handler&& handler) {
    stream.next_layer().start_closing_deadline();
    asio::async_compose<Handler, void(error_code)>(TlsTeardownOp(stream, role), handler, stream);
}

using Strand = asio::strand<asio::any_io_executor>;
using PlainWs = websocket::stream<FeedTcp>;
using TlsWs = websocket::stream<ssl::stream<FeedTcp>>;

struct ParsedUrl {
    bool tls = false;
    std::string host;         // without brackets
    std::string host_header;  // as sent in the Host header
    std::string port;
    std::string target;       // path and query
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Result<ParsedUrl> parse_url(std::string_view url) {
    ParsedUrl out;
    // Nothing of such an address reaches a socket: in the upgrade request a
    // line break would end the request line and start headers of its own.
    if (auto problem = url_character_problem(url)) return make_error("URL error: " + *problem);
    // Any other scheme ("file:", "javascript:") is refused for its scheme.
    const std::string named = url_scheme(url);
    if (!named.empty() && named != "ws" && named != "wss") return make_error("URL error: URL scheme not supported");
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return make_error("URL error: relative URL without a base");
    const std::string scheme = lower(url.substr(0, colon));
    if (scheme == "ws") out.tls = false;
    else if (scheme == "wss") out.tls = true;
    else return make_error("URL error: URL scheme not supported");
    std::string_view rest = url.substr(colon + 3);
    const auto auth_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, auth_end);
    std::string_view tail = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return make_error("URL error: invalid IPv6 address");
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return make_error("URL error: invalid IPv6 address");
            port = after.substr(1);
        }
    } else {
        const auto c = authority.rfind(':');
        host = authority.substr(0, c);
        if (c != std::string_view::npos) port = authority.substr(c + 1);
    }
    if (host.empty()) return make_error("URL error: empty host");
    if (!port.empty()) {
        unsigned long v = 0;
        for (char ch : port) {
            if (ch < '0' || ch > '9') return make_error("URL error: invalid port number");
            v = v * 10 + static_cast<unsigned long>(ch - '0');
            if (v > 65535) return make_error("URL error: invalid port number");
        }
    }
    out.host = std::string(host);
    out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
    const bool v6 = out.host.find(':') != std::string::npos;
    out.host_header = v6 ? "[" + out.host + "]" : out.host;
    if (!port.empty() && out.port != (out.tls ? "443" : "80")) out.host_header += ":" + out.port;
    if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    if (tail.empty() || tail.front() == '?') out.target = "/" + std::string(tail);
    else out.target = std::string(tail);
    return out;
}

// SO_KEEPALIVE, TCP_KEEPIDLE 30 s and TCP_KEEPINTVL 10 s: "enabled" when all
// three took effect; a failing step leaves out the ones after it and gives
// "unavailable".
std::string set_keepalive(int fd) {
    int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) return "unavailable";
    int idle = 30;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0) return "unavailable";
    int interval = 10;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0) return "unavailable";
    return "enabled";
}

// Connects to the endpoints as web clients do (core/happy_eyeballs.hpp): the
// families interleaved, the next attempt started kAttemptDelay after the one
// before unless one has connected (at once when all so far have failed), the
// first to connect kept and the others closed; all within kConnectTimeout.
// Each socket is opened close-on-exec: the library opens its sockets without
// the flag, and such a socket would be inherited by every program the
// process starts (a browser started from the window would hold the feed open
// for as long as it runs). Fails with the error of the attempt that failed
// last, or with the timeout.
asio::awaitable<error_code> connect_cloexec(beast::tcp_stream& stream, const tcp::resolver::results_type& endpoints) {
    // Shared with the attempts' completions, which run on the stream's
    // strand like this coroutine and may come after it has returned.
    struct Attempts {
        explicit Attempts(const asio::any_io_executor& ex) : wake(ex) {}
        std::vector<std::unique_ptr<tcp::socket>> sockets;
        std::size_t running = 0;
        std::optional<std::size_t> winner;
        error_code last_error = asio::error::not_found;
        asio::steady_timer wake;  // waited on by the coroutine, cancelled by each completion
        void close_all_but_winner() {
            for (std::size_t i = 0; i < sockets.size(); ++i) {
                error_code ignored;
                if (i != winner) sockets[i]->close(ignored);
            }
        }
    };
    std::vector<tcp::endpoint> order;
    for (const auto& entry : endpoints) order.push_back(entry.endpoint());
    order = interleave_families(order);

    const auto ex = stream.get_executor();
    auto attempts = std::make_shared<Attempts>(ex);
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    auto next_start = std::chrono::steady_clock::now();
    std::size_t next = 0;
    while (!attempts->winner) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            attempts->close_all_but_winner();
            co_return beast::error::timeout;
        }
        if (next < order.size() && (attempts->running == 0 || now >= next_start)) {
            const tcp::endpoint ep = order[next++];
            next_start = now + kAttemptDelay;
            const int fd = ::socket(ep.protocol().family(), ep.protocol().type() | SOCK_CLOEXEC, ep.protocol().protocol());
            if (fd < 0) {
                attempts->last_error = error_code(errno, boost::system::system_category());
                continue;
            }
            auto socket = std::make_unique<tcp::socket>(ex);
            error_code ec;
            socket->assign(ep.protocol(), fd, ec);
            if (ec) {
                ::close(fd);
                attempts->last_error = ec;
                continue;
            }
            const std::size_t index = attempts->sockets.size();
            socket->async_connect(ep, [attempts, index](error_code result) {
                --attempts->running;
                if (!result && !attempts->winner) attempts->winner = index;
                else if (result && result != asio::error::operation_aborted) attempts->last_error = result;
                attempts->wake.cancel();
            });
            attempts->sockets.push_back(std::move(socket));
            ++attempts->running;
            continue;
        }
        if (attempts->running == 0) co_return attempts->last_error;  // every address failed
        attempts->wake.expires_at(next < order.size() ? std::min(next_start, deadline) : deadline);
        error_code ignored;
        co_await attempts->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        auto cs = co_await asio::this_coro::cancellation_state;
        if (cs.cancelled() != asio::cancellation_type::none) {
            attempts->winner.reset();
            attempts->close_all_but_winner();
            co_return asio::error::operation_aborted;
        }
    }
    attempts->close_all_but_winner();
    stream.socket() = std::move(*attempts->sockets[*attempts->winner]);
    co_return error_code{};
}

// co_spawn needs a default-constructible result; Result<T> is not.
// (g++ 12 destroys the converted temporary of "co_return co_await x;" once
// too often when the types differ, so the value is named first.)
template <class T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> a) {
    T value = co_await std::move(a);
    co_return std::optional<T>(std::move(value));
}

// Runs a on strand and resumes the caller on its own executor. Cancellation
// of the caller reaches a (delivered on the strand).
//
// The caller's cancellation is forwarded through a signal of our own that
// lives as long as anything may still use it: asio's own forwarding across
// executors queues a pointer to a signal that dies with the operation, so a
// cancellation racing the operation's end could touch freed memory.
template <class T>
asio::awaitable<T> on_strand(const Strand& strand, asio::awaitable<T> a) {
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
        auto inner = boxed(std::move(a));
        auto r = co_await asio::co_spawn(strand, std::move(inner),
                                         asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
        if (caller.is_connected()) caller.clear();
        co_return std::move(*r);
    }
}

bool is_data(const Frame& f) { return f.kind == Frame::Kind::Text || f.kind == Frame::Kind::Binary; }

}  // namespace

std::string describe_close(const Frame& close) {
    if (!close.close_code) return "no close code";
    std::string out = "code " + std::to_string(*close.close_code) + ", reason \"";
    for (char c : close.close_reason) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

struct Connection::Impl : std::enable_shared_from_this<Connection::Impl> {
    explicit Impl(Strand s) : strand(std::move(s)), item_ready(strand) {}

    Strand strand;
    std::unique_ptr<ssl::context> tls_ctx;  // outlives the stream
    std::variant<std::monostate, std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> stream;
    std::string status_text;
    int status_code = 0;
    std::string keepalive_text = "unavailable";

    std::deque<Frame> queue;
    std::size_t queued_data = 0;  // data or final items in the queue
    std::size_t queued_control = 0;
    std::mutex qmu;
    bool finished = false;        // the final item (Close/Error/End) was queued
    bool stopping = false;        // the owner let go of the connection
    asio::steady_timer item_ready;
    bool reading = false;  // a read is outstanding
    std::atomic<std::size_t> queued_total{0};  // queue.size(), readable from any thread
    // Mirrors of finished and stopping for the readiness check, readable
    // from any thread.
    std::atomic<bool> ended{false};
    // Tasks waiting (rt::first_ready) for an item or the end.
    struct ReadyState final : rt::detail::SyncState {
        rt::detail::WaitList waiters;
    };
    std::shared_ptr<ReadyState> ready_state = std::make_shared<ReadyState>();

    bool ready_now() const {
        return queued_total.load(std::memory_order_acquire) > 0 || ended.load(std::memory_order_acquire);
    }

    void wake_ready_waiters() {
        std::vector<rt::detail::WaitNodePtr> wake;
        {
            std::lock_guard lk(ready_state->mutex);
            if (ready_state->waiters.empty()) return;
            rt::detail::take_all(ready_state->waiters, wake);
        }
        // Called on the connection's strand, whose handlers are short: the
        // reader of the frames runs next on this thread.
        rt::detail::complete_all(wake, rt::detail::Resume::Here);
    }
    beast::flat_buffer read_buffer;

    template <class F>
    decltype(auto) with_stream(F&& f) {
        if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&stream)) return f(**p);
        return f(*std::get<std::unique_ptr<TlsWs>>(stream));
    }

    // The queue and its counters are guarded by qmu, so that try_next can
    // take an item from the caller's thread; everything else stays on the
    // strand.
    void push(Frame f) {
        const bool data = is_data(f) || f.kind == Frame::Kind::Close || f.kind == Frame::Kind::Error ||
                          f.kind == Frame::Kind::End;
        {
            std::lock_guard lk(qmu);
            if (data) ++queued_data;
            else ++queued_control;
            queue.push_back(std::move(f));
            queued_total.fetch_add(1, std::memory_order_release);
        }
        item_ready.cancel();
        wake_ready_waiters();
    }

    void push_final(Frame f) {
        {
            std::lock_guard lk(qmu);
            if (finished) return;
            finished = true;
            ended.store(true, std::memory_order_release);
        }
        push(std::move(f));
    }

    bool is_finished() {
        std::lock_guard lk(qmu);
        return finished;
    }

    // The oldest item; restart says that the reader was held back and must be
    // started again (on the strand).
    std::optional<Frame> pop_item(bool& restart) {
        std::lock_guard lk(qmu);
        restart = false;
        if (queue.empty()) return std::nullopt;
        Frame f = std::move(queue.front());
        queue.pop_front();
        queued_total.fetch_sub(1, std::memory_order_release);
        if (is_data(f)) {
            restart = queued_data-- >= kReadAhead;
        } else if (f.kind == Frame::Kind::Ping || f.kind == Frame::Kind::Pong) {
            --queued_control;
        }
        return f;
    }

    void close_socket() {
        with_stream([](auto& ws) {
            error_code ec;
            beast::get_lowest_layer(ws).socket().close(ec);
        });
    }

    void shutdown() {
        stopping = true;
        ended.store(true, std::memory_order_release);
        item_ready.cancel();
        wake_ready_waiters();
        close_socket();
    }

    // Set once we started the closing handshake (send_close).
    bool own_close = false;
    // Set when the peer broke the protocol in a way the WebSocket library
    // lets pass: the connection ends with this error instead of its close.
    std::string protocol_error;

    // A close frame arrived: the closing handshake has begun. The library
    // answers it and waits for the peer to end the connection, within the
    // deadline started here. A close code that RFC 6455 (section 7.4) does
    // not define (5000 and above; the library refuses the reserved ones
    // below itself) fails the connection at once instead.
    template <class Ws>
    void on_close_frame(Ws& ws) {
        beast::get_lowest_layer(ws).start_closing_deadline();
        if (static_cast<unsigned>(ws.reason().code) >= 5000) {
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
            if (queued_control >= kMaxQueuedControl) return;
            Frame f;
            f.kind = kind == websocket::frame_type::ping ? Frame::Kind::Ping : Frame::Kind::Pong;
            f.data.assign(payload.data(), payload.size());
            push(std::move(f));
        });
    }

    // Reads the next message unless the caller has not yet taken the last
    // one (then take() starts the read). Runs on the strand; the completion
    // handler keeps the connection alive while a read is outstanding.
    void read_next() {
        if (stopping || reading) return;
        {
            std::lock_guard lk(qmu);
            if (finished || queued_data >= kReadAhead) return;
        }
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
        push(std::move(f));
        read_next();
    }

    asio::awaitable<Frame> take() {
        for (;;) {
            auto cs = co_await asio::this_coro::cancellation_state;
            if (cs.cancelled() != asio::cancellation_type::none)
                throw boost::system::system_error(asio::error::operation_aborted);
            bool restart = false;
            if (auto f = pop_item(restart)) {
                if (restart) read_next();
                co_return std::move(*f);
            }
            if (is_finished() || stopping) co_return Frame{};
            item_ready.expires_at(asio::steady_timer::time_point::max());
            error_code ec;
            co_await item_ready.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    asio::awaitable<Result<void>> write_text(std::string text) {
        if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&stream)) {
            auto done = co_await text_on(**p, text);
            co_return done;
        }
        auto done = co_await text_on(*std::get<std::unique_ptr<TlsWs>>(stream), text);
        co_return done;
    }

    asio::awaitable<Result<void>> write_pong(std::string payload) {
        if (payload.size() > 125) co_return make_error("control frame payload too large");
        if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&stream)) {
            auto done = co_await pong_on(**p, payload);
            co_return done;
        }
        auto done = co_await pong_on(*std::get<std::unique_ptr<TlsWs>>(stream), payload);
        co_return done;
    }

    asio::awaitable<Result<void>> write_close() {
        if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&stream)) {
            auto done = co_await close_on(**p);
            co_return done;
        }
        auto done = co_await close_on(*std::get<std::unique_ptr<TlsWs>>(stream));
        co_return done;
    }

    template <class Ws>
    static asio::awaitable<Result<void>> text_on(Ws& ws, const std::string& text) {
        error_code ec;
        ws.text(true);
        co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return make_error(ec.message());
        co_return Result<void>{};
    }

    template <class Ws>
    static asio::awaitable<Result<void>> pong_on(Ws& ws, const std::string& payload) {
        error_code ec;
        websocket::ping_data data(payload.data(), payload.size());
        co_await ws.async_pong(data, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return make_error(ec.message());
        co_return Result<void>{};
    }

    asio::awaitable<void> wait_ready() {
        for (;;) {
            auto cs = co_await asio::this_coro::cancellation_state;
            if (cs.cancelled() != asio::cancellation_type::none)
                throw boost::system::system_error(asio::error::operation_aborted);
            if (queued_total.load(std::memory_order_acquire) > 0 || is_finished() || stopping) co_return;
            item_ready.expires_at(asio::steady_timer::time_point::max());
            error_code ec;
            co_await item_ready.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    template <class Ws>
    asio::awaitable<Result<void>> close_on(Ws& ws) {
        if (is_finished()) co_return make_error("connection already closed");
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

template <class Ws>
asio::awaitable<Result<void>> upgrade(Ws& ws, const ParsedUrl& u, Connection::Impl& impl) {
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(http::field::user_agent); }));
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

asio::awaitable<Result<tcp::resolver::results_type>> resolve(Strand& strand, const ParsedUrl& u) {
    tcp::resolver resolver(strand);
    error_code ec;
    auto results = co_await resolver.async_resolve(u.host, u.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return make_error(ec.message());
    co_return results;
}

asio::awaitable<Result<std::shared_ptr<Connection::Impl>>> do_connect(Strand strand, std::string url,
                                                                     ConnectOptions options) {
    auto parsed = parse_url(url);
    if (!parsed) co_return std::move(parsed).take_error();
    const ParsedUrl& u = *parsed;
    auto impl = std::make_shared<Connection::Impl>(strand);

    auto endpoints = co_await resolve(strand, u);
    if (!endpoints) co_return std::move(endpoints).take_error();

    beast::tcp_stream tcp_stream(strand);
    tcp_stream.expires_after(kConnectTimeout);
    error_code ec = co_await connect_cloexec(tcp_stream, *endpoints);
    if (ec) co_return make_error(ec.message());
    const int fd = tcp_stream.socket().native_handle();
    if (options.no_delay) {
        int one = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // failure ignored
    }
    if (options.keepalive) impl->keepalive_text = set_keepalive(fd);

    if (!u.tls) {
        tcp_stream.expires_never();
        auto ws = std::make_unique<PlainWs>(FeedTcp(std::move(tcp_stream)));
        ws->read_message_max(options.max_message_bytes);
        auto up = co_await upgrade(*ws, u, *impl);
        if (!up) co_return std::move(up).take_error();
        impl->install_control_callback(*ws);
        impl->stream = std::move(ws);
        co_return impl;
    }

    impl->tls_ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
    auto& ctx = *impl->tls_ctx;
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    ctx.set_default_verify_paths(ec);
    if (!options.extra_ca_pem.empty()) {
        ctx.add_certificate_authority(asio::buffer(options.extra_ca_pem), ec);
        if (ec) co_return make_error("invalid extra certificate authority: " + ec.message());
    }
    ctx.set_verify_mode(ssl::verify_peer);
    auto ws = std::make_unique<TlsWs>(FeedTcp(std::move(tcp_stream)), ctx);
    auto& tls = ws->next_layer();
    const bool ip_host = is_ip_literal(u.host);
    if (!ip_host && !SSL_set_tlsext_host_name(tls.native_handle(), u.host.c_str()))
        co_return make_error("TLS error: cannot set the server name");
    // The certificate must name the host by the name rule of every TLS
    // client of the program (core/tls_name.hpp).
    if (!tls::expect_server_name(SSL_get0_param(tls.native_handle()), u.host))
        co_return make_error("TLS error: cannot set the name to verify");
    co_await tls.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return make_error(ec.message());
    beast::get_lowest_layer(*ws).expires_never();
    ws->read_message_max(options.max_message_bytes);
    auto up = co_await upgrade(*ws, u, *impl);
    if (!up) co_return std::move(up).take_error();
    impl->install_control_callback(*ws);
    impl->stream = std::move(ws);
    co_return impl;
}

}  // namespace

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Connection::~Connection() {
    asio::post(impl_->strand, [impl = impl_] { impl->shutdown(); });
}

Awaitable<Result<std::unique_ptr<Connection>>> Connection::connect(std::string url, ConnectOptions options) {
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
    auto f = impl_->pop_item(restart);
    // Deferred: the reader resumes on this thread after the caller's handler
    // rather than waking another worker for it.
    if (restart) asio::defer(impl_->strand, [impl = impl_] { impl->read_next(); });
    return f;
}

bool Connection::has_item() const {
    return impl_->queued_total.load(std::memory_order_acquire) > 0;
}

rt::detail::ReadySource Connection::ready_source() const {
    auto* impl = impl_.get();
    return {impl_->ready_state, &impl_->ready_state->waiters, [impl] { return impl->ready_now(); }};
}

const std::string& Connection::status_text() const { return impl_->status_text; }
int Connection::status_code() const { return impl_->status_code; }
const std::string& Connection::keepalive_text() const { return impl_->keepalive_text; }

Awaitable<Frame> Connection::next() {
    auto impl = impl_;
    auto op = impl->take();
    auto done = co_await on_strand(impl->strand, std::move(op));
    co_return done;
}

Awaitable<void> Connection::ready() {
    auto impl = impl_;
    auto op = impl->wait_ready();
    co_await on_strand(impl->strand, std::move(op));
}

Awaitable<Result<void>> Connection::send_text(std::string text) {
    auto impl = impl_;
    auto op = impl->write_text(std::move(text));
    auto done = co_await on_strand(impl->strand, std::move(op));
    co_return done;
}

Awaitable<Result<void>> Connection::send_pong(std::string payload) {
    auto impl = impl_;
    auto op = impl->write_pong(std::move(payload));
    auto done = co_await on_strand(impl->strand, std::move(op));
    co_return done;
}

Awaitable<Result<void>> Connection::send_close() {
    auto impl = impl_;
    auto op = impl->write_close();
    auto done = co_await on_strand(impl->strand, std::move(op));
    co_return done;
}

}  // namespace tallyvane::ws
