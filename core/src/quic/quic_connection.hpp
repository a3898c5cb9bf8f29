// A QUIC client connection (ngtcp2 + GnuTLS) on a Boost.Asio UDP socket.
//
// The connection runs on one executor that must not run two handlers at the
// same time (a strand, or an io_context with one thread): the packet reader,
// the expiry timer and every awaitable operation below run there, so every
// call on a Connection and its streams must be made from that executor too.
//
// Receive credit: the server may send up to the stream window on each stream;
// more credit is granted only as the application reads the data, and a new
// server-opened stream is allowed only when the application has let go of an
// earlier one. A server that opens streams faster than the client reads them
// is therefore held by the stream limits, not by the client's memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/rt/task.hpp"
#include "types/result.hpp"

namespace tallyvane::quic {

namespace asio = boost::asio;

struct ClientConfig {
    // The one protocol offered in the TLS handshake.
    std::string alpn;
    // Idle timeout announced to the server; the connection fails with a
    // timeout after this long without any packet from the server.
    std::chrono::milliseconds idle_timeout{30000};
    // Initial and largest receive window of each stream, in bytes.
    std::uint64_t stream_window = 1250000;
    // Streams of each direction the server may have open at once.
    std::uint64_t max_incoming_uni_streams = 100;
    std::uint64_t max_incoming_bidi_streams = 100;
    // How long a unidirectional stream that the server has opened (a stream
    // with a higher number arrived) but of which nothing has arrived yet is
    // waited for before the streams behind it are handed out (accept_uni).
    std::chrono::milliseconds uni_gap_limit{5000};
    // A PEM file of certificate authorities trusted in addition to the
    // system's trust roots. Only tests set it.
    std::string extra_ca_file;
    // The same as PEM text.
    std::string extra_ca_pem;
};

class ConnectionState;

// The receiving side of a stream. Dropping it lets go of the stream: unread
// data is discarded, the server is asked to stop sending, and (for a stream
// the server opened) the server may open one more stream.
class RecvStream {
public:
    RecvStream() = default;
    RecvStream(std::shared_ptr<ConnectionState> conn, std::int64_t id);
    RecvStream(RecvStream&&) noexcept;
    RecvStream& operator=(RecvStream&&) noexcept;
    RecvStream(const RecvStream&) = delete;
    RecvStream& operator=(const RecvStream&) = delete;
    ~RecvStream();

    // Fills out completely, or fails when the stream ends or is reset before
    // that many bytes arrived, or when the connection is lost.
    rt::Task<Result<void>> read_exact(std::span<std::uint8_t> out);
    // The same, but it also fails once no byte of the stream has arrived
    // for stall_limit while out is not full yet; stalled then holds the
    // bytes that had arrived towards out. A stream that keeps delivering,
    // however slowly, is waited for.
    rt::Task<Result<void>> read_exact(std::span<std::uint8_t> out, std::chrono::steady_clock::duration stall_limit,
                                      std::optional<std::size_t>& stalled);

    std::int64_t id() const { return id_; }

private:
    void release();
    std::shared_ptr<ConnectionState> conn_;
    std::int64_t id_ = -1;
};

// The sending side of a stream opened by the client.
class SendStream {
public:
    SendStream() = default;
    SendStream(std::shared_ptr<ConnectionState> conn, std::int64_t id);

    // Completes when all of data has been handed to the connection's packets
    // (not when the server acknowledged it), or fails when the connection or
    // the stream is gone.
    rt::Task<Result<void>> write_all(std::string_view data);

    std::int64_t id() const { return id_; }

private:
    std::shared_ptr<ConnectionState> conn_;
    std::int64_t id_ = -1;
};

struct BidiStream {
    SendStream send;
    RecvStream recv;
};

class Connection {
public:
    // Creates the UDP socket (bound to the wildcard address of the remote
    // address's family, any port), the TLS session and the QUIC connection,
    // and sends the first packets. The server certificate is checked against
    // server_name: a DNS name, or an IP address written as text.
    static Result<Connection> start(asio::any_io_executor executor, const asio::ip::udp::endpoint& remote,
                                    const std::string& server_name, const ClientConfig& config);

    Connection() = default;
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Releases the connection without a close packet when close() was not called.
    ~Connection();

    // Waits until the handshake is complete and the server's certificate and
    // protocol were accepted, or fails with the reason.
    rt::Task<Result<void>> handshake();
    // Without waiting: nothing while the handshake is still going on, else
    // what handshake() would give.
    std::optional<Result<void>> handshake_outcome() const;
    // Waits until something happened on one of the connections (its
    // handshake may have ended: see handshake_outcome), or until the time
    // given. The connections must outlive the wait and share the executor.
    static rt::Task<void> wait_any(const std::vector<Connection*>& connections,
                                   std::chrono::steady_clock::time_point until);

    // Opens one bidirectional stream (waits while the server allows none).
    rt::Task<Result<BidiStream>> open_bidi();

    // The next unidirectional stream the server opened, in the order of
    // the stream numbers, which is the order in which the server opened
    // them; fails when the connection ends. The data of a stream can arrive
    // after that of streams behind it (its packets were lost and are sent
    // again): a stream with a higher number shows that every lower one is
    // open, and the lowest one not handed out yet is waited for. One of
    // which nothing arrives for uni_gap_limit from the moment it was known
    // to be open (a server that opened it and never wrote to it, or reset
    // it before any data) is passed over, so the streams behind it go on;
    // should it come later after all, it is handed out when it comes, ahead
    // of the streams behind it.
    rt::Task<Result<RecvStream>> accept_uni();

    // Readiness form of accept_uni for races: completes when a stream may be
    // handed out (take it with try_accept_uni) or fails when the connection
    // ended. Nothing is taken, so cancelling it loses no stream.
    rt::Task<Result<void>> uni_ready();
    std::optional<RecvStream> try_accept_uni();
    bool has_waiting_uni();

    // Sends a close with an application error code and reason at once and
    // ends the connection; does not wait for the server's acknowledgement.
    void close(std::uint64_t code, std::string_view reason);

    const asio::ip::udp::endpoint& remote() const;

    // Local socket address (after the socket was connected to the remote).
    asio::ip::udp::endpoint local() const;

private:
    explicit Connection(std::shared_ptr<ConnectionState> state) : state_(std::move(state)) {}
    std::shared_ptr<ConnectionState> state_;
};

}  // namespace tallyvane::quic
