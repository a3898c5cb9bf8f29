// A WebSocket client connection (RFC 6455) over plain TCP ("ws://") or TLS
// ("wss://"), used by the alert feed client and by the pattern and news feeds.
// The implementation lives in one source file (with the modules it is built
// from beside it); this header stays free of the HTTP/WebSocket library so
// that it is cheap to include. The items it reads are ws::Frame
// (core/src/ws/protocol/ws_frame.hpp); core/src/ws/protocol/ws_close.hpp shows a close in log lines.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "core/src/ws/protocol/ws_frame.hpp"
#include "types/result.hpp"

namespace tallyvane::ws {

struct ConnectOptions {
    // Set TCP_NODELAY on the socket.
    bool no_delay = false;
    // Set TCP keepalive (SO_KEEPALIVE, idle 30 s, interval 10 s) on the
    // socket, so that a peer gone without a word (a half-open connection)
    // ends the connection with an error.
    bool keepalive = false;
    // An additional trusted certificate authority (PEM) for "wss://", next to
    // the system's trust roots. Empty in the program; tests pass their own.
    std::string extra_ca_pem;
    // Largest incoming message accepted; a larger one ends the connection
    // with an error.
    std::size_t max_message_bytes = 16u * 1024u * 1024u;
};

class Connection {
public:
    struct Impl;

    // Opens a connection to url ("ws://host[:port]/path?query" or "wss://...")
    // with the plain client handshake (no extra header, no subprotocol). The
    // whole connect (name lookup, TCP, TLS and the upgrade) is bounded by 30 s.
    // The host's addresses are tried as web clients do (interleaved by
    // family, a new attempt every 250 ms until one connects; see
    // core/net/happy_eyeballs.hpp), so a silent address delays the next one by
    // a quarter of a second, not the whole deadline.
    // Under TLS the certificate must name the host among its subject
    // alternative names (its subject's common name does not count). The
    // socket is close-on-exec. Fails with the error text of the failing step.
    // Callers pass named values, not temporaries: g++ 12 mishandles temporaries
    // inside co_await expressions.
    static rt::Task<Result<std::unique_ptr<Connection>>> connect(std::string url, ConnectOptions options);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Status of the upgrade response, e.g. "101 Switching Protocols".
    const std::string& status_text() const;
    int status_code() const;
    // "enabled" when SO_KEEPALIVE, TCP_KEEPIDLE and TCP_KEEPINTVL all took
    // effect (keepalive), "unavailable" otherwise.
    const std::string& keepalive_text() const;

    // The next item. A ping is answered with a pong carrying the same payload
    // by the connection itself, before anything after it is read. After Close,
    // Error or End every further call returns End. Cancellable: a cancelled
    // call loses no item. Once the closing handshake has begun (a close frame
    // from the peer, or a protocol violation, which the connection answers
    // with its own close) the Close or Error item comes within 2 s, even when
    // the peer then holds the TCP connection open. A close code RFC 6455 does
    // not define (5000 and above) is such a violation.
    rt::Task<Frame> next();

    // Completes once next() has an item to return at once, taking nothing:
    // safe to race against other waits.
    rt::Task<void> ready();

    // The next item when one is queued, without waiting (callable from the
    // caller's own thread).
    std::optional<Frame> try_next();
    // True when next() would return at once (an item is queued).
    bool has_item() const;
    // The readiness of ready() for rt::first_ready: without a hop to the
    // connection's strand, so a frame already read is taken with try_next.
    rt::ReadySource ready_source() const;

    // Each send completes once the frame is written out.
    rt::Task<Result<void>> send_text(std::string text);
    rt::Task<Result<void>> send_pong(std::string payload);
    // A close frame without code or reason; completes when the peer has
    // answered and ended the connection, or after 2 s at most. next() then
    // returns End.
    rt::Task<Result<void>> send_close();

private:
    explicit Connection(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace tallyvane::ws
