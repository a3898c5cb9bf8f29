// The state of one QUIC client connection (core/src/quic/quic_connection.hpp),
// private to the files that implement it: quic_setup.cpp (the socket, the
// TLS session and the QUIC connection made), quic_callbacks.cpp (the QUIC
// library's callbacks), quic_certificate_check.cpp (the server's
// certificate), quic_packets.cpp (packets in and out, timers, library
// errors) and quic_connection.cpp (the waits, the streams and the public
// types). Everything runs on the connection's one executor.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "core/src/quic/quic_connection.hpp"
#include "core/src/quic/quic_trust.hpp"
#include "types/result.hpp"

namespace tallyvane::quic {

using udp = asio::ip::udp;

// The largest packet sent.
inline constexpr std::size_t kMaxPacket = 1452;

// The library's clock: nanoseconds of the steady clock.
inline ngtcp2_tstamp now_ts() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

inline void random_bytes(std::uint8_t* dest, std::size_t len) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); }

// One stream of the connection.
struct Stream {
    bool remote = false;
    bool released = false;    // the application let go of its receiving side
    bool lib_closed = false;  // the QUIC library closed the stream
    // Received data; bytes before rx_pos were already read.
    std::string rx;
    std::size_t rx_pos = 0;
    bool fin = false;
    bool reset = false;
    std::uint64_t reset_code = 0;
    // Data written by the application, kept until acknowledged (the library
    // refers to it for retransmission). tx_base is the stream offset of the
    // first chunk.
    std::deque<std::string> tx_chunks;
    std::uint64_t tx_base = 0;
    std::uint64_t tx_total = 0;
    std::uint64_t tx_sent = 0;
    std::optional<std::string> tx_error;
};

class ConnectionState : public std::enable_shared_from_this<ConnectionState> {
public:
    ConnectionState(asio::any_io_executor ex, ClientConfig cfg)
        : ex_(ex), sock_(ex), timer_(ex), stall_timer_(ex), config_(std::move(cfg)) {}

    ~ConnectionState() {
        if (conn_) ngtcp2_conn_del(conn_);
        if (tls_) gnutls_deinit(tls_);
    }

    // The socket, the TLS session and the QUIC connection, and the first
    // packets sent (core/src/quic/quic_setup.cpp).
    Result<void> start(const udp::endpoint& remote, const std::string& server_name);
    rt::Task<Result<void>> handshake();
    rt::Task<Result<std::int64_t>> open_bidi();
    rt::Task<Result<std::int64_t>> accept_uni();
    rt::Task<Result<void>> uni_ready();
    bool has_waiting_uni() { return next_uni_in_order(nullptr).has_value(); }
    std::optional<std::int64_t> try_accept_uni();
    rt::Task<Result<void>> read_exact(std::int64_t id, std::span<std::uint8_t> out,
                                      std::optional<std::chrono::steady_clock::duration> stall_limit = {},
                                      std::optional<std::size_t>* stalled = nullptr);
    std::optional<Result<void>> handshake_outcome() const {
        if (auto e = ended()) return Result<void>(make_error(*e));
        if (handshake_done_) return Result<void>{};
        return std::nullopt;
    }
    // A timer of a waiting task, cancelled (woken) by every event of the
    // connection as wait() is.
    void add_waiter(asio::steady_timer* t) { waiters_.insert(t); }
    void remove_waiter(asio::steady_timer* t) { waiters_.erase(t); }
    rt::Task<Result<void>> write_all(std::int64_t id, std::string_view data);
    void release_recv(std::int64_t id);
    void close(std::uint64_t code, std::string_view reason);
    // Ends everything without a close packet.
    void shutdown();

    const udp::endpoint& remote() const { return remote_; }
    udp::endpoint local() const { return local_; }

private:
    friend struct Callbacks;         // core/src/quic/quic_callbacks.cpp
    friend struct CertificateCheck;  // core/src/quic/quic_certificate_check.cpp

    // The steps of start().
    Result<void> open_socket(const udp::endpoint& remote);
    Result<void> start_tls(const std::string& server_name);
    Result<void> start_quic();

    // Until an event of the connection wakes it.
    rt::Task<void> wait();
    void notify() {
        for (auto* t : waiters_) t->cancel();
    }
    std::optional<std::string> ended() const {
        if (failure_) return failure_;
        if (dead_) return std::string("connection closed");
        return std::nullopt;
    }
    // Ends everything without a close packet, with text as the reason.
    void fail(std::string text) {
        if (!failure_) failure_ = std::move(text);
        shutdown();
    }
    // Writes the close packet for cc and sends it (core/src/quic/quic_packets.cpp).
    void send_close(const ngtcp2_connection_close_error& cc);
    // Fails with text and sends the close packet for a library error.
    void fail_with_close(int liberr, std::string text, std::optional<std::uint8_t> tls_alert = std::nullopt);
    void handle_liberr(int rv);

    // Packets (core/src/quic/quic_packets.cpp).
    void start_read();
    void on_packet(std::size_t n);
    void schedule_write();
    void write_packets();
    void send_packet(const std::uint8_t* data, std::size_t len);
    void arm_timer();
    void on_timer();

    asio::any_io_executor ex_;
    udp::socket sock_;
    asio::steady_timer timer_;
    // One timer for the stall limits of reads: armed for the earliest time
    // at which a waiting read gives up, it wakes the waiters then, and a
    // read that has not given up yet asks again. It is armed anew only for
    // an earlier time, so reads that keep making progress arm nothing.
    asio::steady_timer stall_timer_;
    std::optional<asio::steady_timer::time_point> stall_armed_;
    void wake_at(asio::steady_timer::time_point when);
    ClientConfig config_;
    udp::endpoint remote_, local_;
    std::string server_name_;
    // What the check of the server's certificate found (GnuTLS status bits).
    unsigned verify_status_ = 0;
    ngtcp2_path_storage ps_{};
    ngtcp2_crypto_conn_ref conn_ref_{};
    ngtcp2_conn* conn_ = nullptr;
    gnutls_session_t tls_ = nullptr;
    std::shared_ptr<Credentials> cred_;

    bool handshake_done_ = false;
    bool dead_ = false;
    bool write_scheduled_ = false;
    bool stateless_reset_ = false;
    std::optional<std::string> callback_error_;
    std::optional<std::string> failure_;
    std::optional<ngtcp2_tstamp> armed_expiry_;

    std::map<std::int64_t, Stream> streams_;

    // The server's unidirectional streams, handed out in the order of their
    // numbers (Connection::accept_uni). The library opens a stream of the
    // server's when its first frame arrives, which after a loss can be later
    // than the first frames of streams with higher numbers; but the server
    // numbers its streams in the order it opens them, so a higher number
    // shows every lower one open.
    //
    // Opened by the library (data or a reset arrived) and not handed out,
    // lowest number first. They mostly come in order, so a new one goes to
    // the back.
    std::deque<std::int64_t> incoming_uni_;
    // The lowest number not yet handed out or passed over: 3 is the server's
    // first unidirectional stream, and each next one is 4 higher.
    std::int64_t next_uni_ = 3;
    // The highest number the library opened so far, and each rise of it with
    // its time, oldest first: a stream below the number of a mark has been
    // open since the mark's time. Marks at or below next_uni_ are let go.
    std::int64_t highest_uni_ = -1;
    std::deque<std::pair<std::int64_t, std::chrono::steady_clock::time_point>> uni_marks_;
    // Called by the library's stream_open for a stream of the server's.
    void uni_opened(std::int64_t id);
    // The stream to hand out next, without taking it. The lowest number not
    // handed out is waited for while nothing of it has arrived, for
    // uni_gap_limit from the moment a higher one showed it open, then
    // passed over (next_uni_ moves past it). A stream below next_uni_ (one
    // passed over that came after all) is handed out first. nullopt: none
    // now; *wake then holds when the current wait for a missing stream
    // ends, if one is going on.
    std::optional<std::int64_t> next_uni_in_order(std::optional<std::chrono::steady_clock::time_point>* wake);
    void advance_next_uni();
    std::set<asio::steady_timer*> waiters_;

    std::array<std::uint8_t, 65536> rxbuf_{};
    std::array<std::uint8_t, kMaxPacket> txbuf_{};
};

}  // namespace tallyvane::quic
