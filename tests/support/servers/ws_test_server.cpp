// The loopback WebSocket test server on Boost.Beast (the only test support
// file that includes Beast). One I/O thread serves every connection.
#include "tests/support/servers/ws_test_server.hpp"

#include <cctype>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/rt/task.hpp"
#include "tests/support/servers/test_ca.hpp"

namespace tallyvane::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Only these three paths can be upgraded; serve answers any other path that no REST reply covers
// with 404.
bool is_feed_path(const std::string& p) { return p == kAlertsPath || p == kPatternsPath || p == kNewsPath; }

}  // namespace

// Decodes each %XX escape whose two characters are hex digits, e.g. "a%2Fb" to "a/b"; a lone "%",
// one too near the end, or "%zz" is copied unchanged, and "+" stays "+".
std::string percent_decode(std::string_view raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return out;
}

// Scans the query after the first "?" one "&"-separated part at a time and returns the first part
// whose name matches, e.g. "api_key" in "/x?a=1&api_key=k%31" gives "k1"; a matching part without
// "=" gives an empty string.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        const auto eq = part.find('=');
        // With no "=", substr(0, npos) is the whole part, so a bare name such as "flag" still
        // matches.
        if (part.substr(0, eq) == name)
            return percent_decode(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return std::nullopt;
}

PortInUse::PortInUse(std::uint16_t p)
    : std::runtime_error("port " + std::to_string(p) + " on 127.0.0.1 is taken"), port(p) {}

// Held in a shared_ptr so the I/O thread's coroutines and posted lambdas keep it alive; start must
// run only after make_shared, because accept_loop takes shared_from_this.
struct WsTestServer::Impl : std::enable_shared_from_this<WsTestServer::Impl> {
    // Per upgraded connection: steps queued by push, the timer serve's idle loop sleeps on, and
    // whether the reader still sees the connection open; used only on the I/O thread, so it takes
    // no lock.
    struct Live {
        explicit Live(asio::io_context& io) : wake(io) {}
        std::deque<ServerStep> pending;
        asio::steady_timer wake;
        bool open = true;
    };

    Options options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::unique_ptr<ssl::context> tls_ctx;
    TestPki pki;
    std::thread thread;
    std::uint16_t port = 0;

    // Guards scripts, served, records, the REST replies and handler, and the contents of every
    // ConnectionRecord, which the I/O thread writes while test threads copy them.
    mutable std::mutex mu;
    std::map<std::string, std::vector<ConnectionScript>> scripts;
    // Connections per path since its scripts were last set; picks the script index.
    std::map<std::string, std::size_t> served;
    std::vector<std::shared_ptr<ConnectionRecord>> records;
    std::map<std::string, std::weak_ptr<Live>> newest;  // io thread only
    std::map<std::string, HttpAnswer> http_replies;     // path -> fixed answer
    HttpHandler http_handler;                           // every other path

    void start() {
        // TLS is set up before binding, so a certificate error throws before any port is taken.
        if (options.tls) {
            pki = make_test_pki();
            tls_ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
            const bool cn_only = options.cn_only_certificate;
            // A wildcard setting wins, then cn_only_certificate, else the loopback certificate;
            // the key follows cn_only alone, which works because every server certificate from
            // make_test_pki shares one key.
            const std::string& cert = options.wildcard == Options::Wildcard::Whole     ? pki.wildcard_cert_pem
                                      : options.wildcard == Options::Wildcard::Partial ? pki.partial_wildcard_cert_pem
                                      : cn_only                                        ? pki.cn_only_cert_pem
                                                                                       : pki.server_cert_pem;
            tls_ctx->use_certificate_chain(asio::buffer(cert));
            tls_ctx->use_private_key(asio::buffer(cn_only ? pki.cn_only_key_pem : pki.server_key_pem),
                                     ssl::context::pem);
        }
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), options.port);
        acceptor.open(ep.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        error_code ec;
        acceptor.bind(ep, ec);
        // A taken port becomes PortInUse so callers can tell it apart; other bind errors throw as
        // system_error.
        if (ec == asio::error::address_in_use) throw PortInUse(options.port);
        if (ec) throw boost::system::system_error(ec, "bind");
        acceptor.listen();
        // With port 0 the system picks the port, so the real one is read back from the bound
        // socket.
        port = acceptor.local_endpoint().port();
        // Spawned before the thread starts so io.run has work and does not return at once.
        asio::co_spawn(io, accept_loop(shared_from_this()), asio::detached);
        thread = std::thread([this] { io.run(); });
    }

    static rt::Task<void> accept_loop(std::shared_ptr<Impl> self) {
        for (;;) {
            error_code ec;
            // redirect_error turns failures into ec instead of exceptions; an error, such as the
            // acceptor closed by stop_listening or the destructor, ends the loop.
            tcp::socket socket = co_await self->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            // Each connection gets its own coroutine on the one I/O thread, so connections
            // interleave but never run in parallel.
            if (self->options.tls) {
                asio::co_spawn(
                    self->io,
                    serve(self, ssl::stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *self->tls_ctx)),
                    asio::detached);
            } else {
                asio::co_spawn(self->io, serve(self, beast::tcp_stream(std::move(socket))), asio::detached);
            }
        }
    }

    // One HTTP answer that ends the connection (a REST reply or a refused
    // upgrade).
    template <class Stream>
    static rt::Task<void> answer_plain(std::shared_ptr<Impl> self, Stream& stream, ConnectionRecord& rec,
                                       unsigned version, int status, std::string_view content_type,
                                       std::string_view body) {
        // The int status is cast straight to Beast's status enum, and the request's HTTP version
        // is echoed.
        http::response<http::string_body> res{static_cast<http::status>(status), version};
        res.set(http::field::content_type, content_type);
        res.body() = std::string(body);
        // Connection: close and a Content-Length from prepare_payload give the client one complete
        // answer; a failed write is ignored and the record is marked ended either way.
        res.keep_alive(false);
        res.prepare_payload();
        error_code ec;
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        std::lock_guard lock(self->mu);
        rec.ended = true;
    }

    template <class Stream>
    static rt::Task<void> serve(std::shared_ptr<Impl> self, Stream stream) {
        error_code ec;
        // Only the TLS stream type has a handshake; a failed handshake or first read ends the
        // connection with no record.
        if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
            co_await stream.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
        }
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;

        // A record is made for every request read, upgrade or not, and stored before anything is
        // answered.
        auto rec = std::make_shared<ConnectionRecord>();
        rec->target = std::string(req.target());
        rec->path = rec->target.substr(0, rec->target.find('?'));
        rec->api_key = query_param(rec->target, "api_key");
        ConnectionScript script;
        {
            std::lock_guard lock(self->mu);
            self->records.push_back(rec);
            auto& list = self->scripts[rec->path];
            // Plain HTTP requests count too; the index is clamped, so with scripts {A, B}
            // connections get A, B, B, and an empty list keeps the default script.
            const std::size_t n = self->served[rec->path]++;
            if (!list.empty()) script = list[std::min(n, list.size() - 1)];
        }
        // A plain request is answered from the fixed reply for its path first, else by the
        // handler, which is copied under the lock and called outside it on this thread.
        if (!websocket::is_upgrade(req)) {
            std::optional<HttpAnswer> reply;
            HttpHandler handler;
            {
                std::lock_guard lock(self->mu);
                auto it = self->http_replies.find(rec->path);
                if (it != self->http_replies.end()) reply = it->second;
                else handler = self->http_handler;
            }
            // Without a reply from either, the request falls through to the script below: a
            // never_answer script keeps it silent, otherwise it gets 404 or 400.
            if (handler) reply = handler(std::string_view(req.method_string()), rec->target, req.body());
            if (reply) {
                co_await answer_plain(self, stream, *rec, req.version(), reply->status, reply->content_type,
                                      reply->body);
                co_return;
            }
        }
        // Reads and drops whatever arrives until the client closes or the read fails; nothing is
        // written.
        if (script.never_answer) {
            char buf[4096];
            for (ec = {}; !ec;)
                (void)co_await stream.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
            std::lock_guard lock(self->mu);
            rec->ended = true;
            rec->ended_at = std::chrono::steady_clock::now();
            co_return;
        }
        int reject = script.reject_status;
        // A non-feed path is always 404, even over a scripted status, and a plain request to a
        // feed path with no scripted status gets 400.
        if (!is_feed_path(rec->path)) reject = 404;
        if (reject == 0 && !websocket::is_upgrade(req)) reject = 400;
        if (reject != 0) {
            co_await answer_plain(self, stream, *rec, req.version(), reject, "text/plain",
                                  "refused by the test server\n");
            co_return;
        }

        auto ws = std::make_shared<websocket::stream<Stream>>(std::move(stream));
        ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // Messages up to 64 MiB are read.
        ws->read_message_max(64u * 1024u * 1024u);
        // The already-read request is handed over, and async_accept answers it with 101.
        co_await ws->async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            std::lock_guard lock(self->mu);
            rec->ended = true;
            co_return;
        }
        {
            std::lock_guard lock(self->mu);
            rec->upgraded = true;
        }
        // Pings and pongs reach only this callback, not async_read, so they are recorded here;
        // close frames are left to read_loop, which records their code. In hold mode frames are
        // read raw, beneath this.
        ws->control_callback([self, rec](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::close) return;
            std::lock_guard lock(self->mu);
            rec->received.push_back(
                {kind == websocket::frame_type::ping ? ReceivedFrame::Kind::Ping : ReceivedFrame::Kind::Pong,
                 std::string(payload), std::nullopt});
        });
        // Registered as its path's newest connection before the script runs, so push can queue
        // steps meanwhile; they run after the script.
        auto live = std::make_shared<Live>(self->io);
        self->newest[rec->path] = live;
        // One reader per connection, started before the steps, so the client's frames are recorded
        // (and Beast answers its pings) while the script writes.
        if (script.hold) asio::co_spawn(self->io, raw_read_loop(self, ws, rec, live), asio::detached);
        else asio::co_spawn(self->io, read_loop(self, ws, rec, live), asio::detached);
        for (auto& step : script.steps) {
            // A false step (failed write, close or drop) ends serve; the reader still holds the
            // stream.
            if (!co_await run_step(self, *ws, *rec, step)) co_return;
        }
        {
            std::lock_guard lock(self->mu);
            rec->steps_done = std::chrono::steady_clock::now();
        }
        // Idles until push queues steps or the reader ends the connection; both cancel the wake
        // timer, otherwise set never to fire, and the cancel error is ignored.
        while (live->open) {
            if (live->pending.empty()) {
                live->wake.expires_at(asio::steady_timer::time_point::max());
                co_await live->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            ServerStep step = std::move(live->pending.front());
            live->pending.pop_front();
            if (!co_await run_step(self, *ws, *rec, step)) co_return;
        }
    }

    // Records each complete text or binary message until a read fails; the lock is taken after the
    // await, so a record never changes while a test thread copies it.
    template <class Ws>
    static rt::Task<void> read_loop(std::shared_ptr<Impl> self, std::shared_ptr<Ws> ws,
                                    std::shared_ptr<ConnectionRecord> rec, std::shared_ptr<Live> live) {
        for (;;) {
            beast::flat_buffer buffer;
            error_code ec;
            co_await ws->async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            std::lock_guard lock(self->mu);
            if (ec) {
                // closed means a close frame arrived: its reason, and its code unless it had none,
                // become a Close entry; other errors end the record with no entry.
                if (ec == websocket::error::closed) {
                    const auto& why = ws->reason().reason;
                    ReceivedFrame f{ReceivedFrame::Kind::Close, std::string(why.data(), why.size()), std::nullopt};
                    if (ws->reason().code != websocket::close_code::none)
                        f.code = static_cast<std::uint16_t>(ws->reason().code);
                    rec->received.push_back(std::move(f));
                }
                rec->ended = true;
                rec->ended_at = std::chrono::steady_clock::now();
                // Clearing open and cancelling the timer lets serve's idle loop leave and makes
                // push refuse this connection.
                live->open = false;
                live->wake.cancel();
                co_return;
            }
            rec->received.push_back({ws->got_text() ? ReceivedFrame::Kind::Text : ReceivedFrame::Kind::Binary,
                                     beast::buffers_to_string(buffer.data()), std::nullopt});
        }
    }

    // The hold mode's reader: records what the client sends, answers
    // nothing, and sees the connection end only when the client closes the
    // TCP connection (under TLS the client's close_notify ends the TLS
    // reads; the TCP connection is then read on until the client closes it).
    template <class Ws>
    static rt::Task<void> raw_read_loop(std::shared_ptr<Impl> self, std::shared_ptr<Ws> ws,
                                        std::shared_ptr<ConnectionRecord> rec, std::shared_ptr<Live> live) {
        char buf[4096];
        error_code ec;
        // Reads below the WebSocket framing, so Beast sees no frames: pings and closes go
        // unanswered and rec.received stays empty, which leaves an await_received step waiting for
        // the end or its timeout.
        for (;;) {
            const std::size_t n = co_await ws->next_layer().async_read_some(
                asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            std::lock_guard lock(self->mu);
            rec->raw_received.append(buf, n);
        }
        if constexpr (!std::is_same_v<std::remove_reference_t<decltype(ws->next_layer())>, beast::tcp_stream>) {
            auto& tcp = beast::get_lowest_layer(*ws);
            for (ec = {}; !ec;)
                (void)co_await tcp.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        }
        std::lock_guard lock(self->mu);
        rec->ended = true;
        rec->ended_at = std::chrono::steady_clock::now();
        live->open = false;
        live->wake.cancel();
    }

    // False when the connection is over.
    template <class Ws>
    static rt::Task<bool> run_step(std::shared_ptr<Impl> self, Ws& ws, ConnectionRecord& rec, const ServerStep& step) {
        error_code ec;
        switch (step.kind) {
            case ServerStep::Kind::Text:
            case ServerStep::Kind::Binary:
                // The text flag picks the opcode of this and later writes; Repeat always sends
                // text.
                ws.text(step.kind == ServerStep::Kind::Text);
                co_await ws.async_write(asio::buffer(step.data), asio::redirect_error(asio::use_awaitable, ec));
                co_return !ec;
            case ServerStep::Kind::Repeat:
                ws.text(true);
                // Stops at the first failed write, so count is a maximum.
                for (std::size_t i = 0; i < step.count && !ec; ++i)
                    co_await ws.async_write(asio::buffer(step.data), asio::redirect_error(asio::use_awaitable, ec));
                co_return !ec;
            case ServerStep::Kind::Ping:
                co_await ws.async_ping(websocket::ping_data(step.data.data(), step.data.size()),
                                       asio::redirect_error(asio::use_awaitable, ec));
                co_return !ec;
            case ServerStep::Kind::Pong:
                co_await ws.async_pong(websocket::ping_data(step.data.data(), step.data.size()),
                                       asio::redirect_error(asio::use_awaitable, ec));
                co_return !ec;
            case ServerStep::Kind::Close: {
                // A default close_reason carries no code, so a step without a code sends an empty
                // close payload and drops any reason; the step always returns false, ending the
                // script.
                websocket::close_reason reason;
                if (step.code) {
                    reason.code = *step.code;
                    reason.reason = step.data;
                }
                co_await ws.async_close(reason, asio::redirect_error(asio::use_awaitable, ec));
                co_return false;
            }
            case ServerStep::Kind::Sleep: {
                // A timer error is ignored: Sleep always reports the connection still open.
                asio::steady_timer t(self->io);
                t.expires_after(step.duration);
                co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                co_return true;
            }
            case ServerStep::Kind::AwaitReceived: {
                // Polls every 2 ms until count frames are recorded, the connection ends or 5 s
                // pass; pings and pongs count, and the step never fails, so the test checks the
                // count itself.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                for (;;) {
                    {
                        std::lock_guard lock(self->mu);
                        if (rec.received.size() >= step.count || rec.ended) break;
                    }
                    if (std::chrono::steady_clock::now() > deadline) break;
                    asio::steady_timer t(self->io);
                    t.expires_after(std::chrono::milliseconds(2));
                    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                }
                co_return true;
            }
            case ServerStep::Kind::Raw:
                // Under TLS next_layer is the TLS stream, so the bytes are still encrypted but
                // skip WebSocket framing.
                co_await asio::async_write(ws.next_layer(), asio::buffer(step.data),
                                           asio::redirect_error(asio::use_awaitable, ec));
                co_return !ec;
            case ServerStep::Kind::Drop:
                // Ends the TCP connection with no close frame, ignoring errors; the reader's next
                // read then fails and marks the record ended.
                beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
                beast::get_lowest_layer(ws).socket().close(ec);
                co_return false;
        }
        co_return true;
    }
};

WsTestServer::WsTestServer() : WsTestServer(Options{}) {}

WsTestServer::WsTestServer(Options options) : impl_(std::make_shared<Impl>()) {
    impl_->options = options;
    impl_->start();
}

WsTestServer::~WsTestServer() {
    // The acceptor is closed on the I/O thread, which owns it; stop then makes io.run return, and
    // join waits for the thread.
    asio::post(impl_->io, [impl = impl_] {
        error_code ec;
        impl->acceptor.close(ec);
    });
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t WsTestServer::port() const { return impl_->port; }

std::string WsTestServer::ws_base() const {
    return std::string(impl_->options.tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string WsTestServer::http_base() const {
    return std::string(impl_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

// Empty without TLS, since make_test_pki runs only in that case.
const std::string& WsTestServer::ca_pem() const { return impl_->pki.ca_cert_pem; }

void WsTestServer::set_scripts(const std::string& path, std::vector<ConnectionScript> scripts) {
    std::lock_guard lock(impl_->mu);
    impl_->scripts[path] = std::move(scripts);
    // Resetting the count makes the next connection start at the first script of the new list.
    impl_->served[path] = 0;
}

// Runs on the I/O thread, which owns newest and Live, and blocks until done is set, which is why
// capturing path and steps by reference holds; calling it on the server's thread, from an
// HttpHandler included, would wait forever.
bool WsTestServer::push(const std::string& path, std::vector<ServerStep> steps) {
    std::promise<bool> done;
    auto fut = done.get_future();
    asio::post(impl_->io, [impl = impl_, &path, &steps, &done] {
        auto it = impl->newest.find(path);
        // Only the newest upgraded connection is tried; if it has ended this fails even while an
        // older one to the path is open.
        auto live = it == impl->newest.end() ? nullptr : it->second.lock();
        if (!live || !live->open) {
            done.set_value(false);
            return;
        }
        for (auto& s : steps) live->pending.push_back(std::move(s));
        // Wakes serve's idle loop; if the script is still running, the steps wait in pending until
        // it ends.
        live->wake.cancel();
        done.set_value(true);
    });
    return fut.get();
}

void WsTestServer::serve_http(const std::string& path, int status, std::string json_body) {
    std::lock_guard lock(impl_->mu);
    // Replaces any earlier reply for the path and is looked up before the handler.
    impl_->http_replies[path] = HttpAnswer{status, "application/json", std::move(json_body)};
}

void WsTestServer::serve_http(HttpHandler handler) {
    std::lock_guard lock(impl_->mu);
    // Replaces any earlier handler; copied per request, so the change applies to later requests.
    impl_->http_handler = std::move(handler);
}

// Blocks until the acceptor is closed on the I/O thread; open connections keep running.
void WsTestServer::stop_listening() {
    std::promise<void> done;
    asio::post(impl_->io, [impl = impl_, &done] {
        error_code ec;
        impl->acceptor.close(ec);
        done.set_value();
    });
    done.get_future().wait();
}

std::vector<ConnectionRecord> WsTestServer::connections() const {
    std::lock_guard lock(impl_->mu);
    std::vector<ConnectionRecord> out;
    // Copies every record under the lock, giving a snapshot in arrival order that later traffic
    // does not change.
    for (auto& r : impl_->records) out.push_back(*r);
    return out;
}

std::vector<ConnectionRecord> WsTestServer::connections(const std::string& path) const {
    std::vector<ConnectionRecord> out;
    for (auto& r : connections())
        if (r.path == path) out.push_back(r);
    return out;
}

// The first byte sets FIN and the opcode's low four bits, with no mask bit; the length takes the
// shortest form: 125 is one byte, 300 is 126 then 0x01 0x2C, above 65535 it is 127 and eight
// big-endian bytes.
std::string server_frame(std::uint8_t opcode, const std::string& payload) {
    std::string out;
    out += static_cast<char>(0x80 | (opcode & 0x0f));
    const std::size_t n = payload.size();
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n <= 0xffff) {
        out += static_cast<char>(126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xff);
    }
    return out + payload;
}

std::string close_payload(std::uint16_t code, const std::string& reason) {
    std::string out;
    // Big-endian: code 1000 gives 0x03 0xE8.
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xff);
    return out + reason;
}

// Binds port 0 to get a free port from the system, then closes the acceptor so nothing listens
// there on return.
std::uint16_t closed_port() {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto p = a.local_endpoint().port();
    a.close();
    return p;
}

}  // namespace tallyvane::test
