// The packets of a QUIC client connection: read from the socket in bursts
// and handed to the library, written as the library makes them (stream data
// from the streams' queues), the library's timer, and how a library error
// ends the connection.
#include <cstdint>
#include <set>

#include <boost/asio/post.hpp>
#include <ngtcp2/ngtcp2.h>

#include "core/src/quic/protocol/quic_close_text.hpp"
#include "core/src/quic/quic_connection_state.hpp"

namespace tallyvane::quic {

namespace {

// Packets read at once after the one that woke the reader.
constexpr int kReadBurst = 64;

}  // namespace

void ConnectionState::send_close(const ngtcp2_connection_close_error& cc) {
    ngtcp2_pkt_info pi{};
    auto n = ngtcp2_conn_write_connection_close(conn_, &ps_.path, &pi, txbuf_.data(), txbuf_.size(), &cc, now_ts());
    if (n > 0) send_packet(txbuf_.data(), static_cast<std::size_t>(n));
}

void ConnectionState::fail_with_close(int liberr, std::string text, std::optional<std::uint8_t> tls_alert) {
    if (!dead_ && conn_ && !ngtcp2_conn_is_in_closing_period(conn_) && !ngtcp2_conn_is_in_draining_period(conn_)) {
        ngtcp2_connection_close_error cc;
        ngtcp2_connection_close_error_default(&cc);
        if (tls_alert) ngtcp2_connection_close_error_set_transport_error_tls_alert(&cc, *tls_alert, nullptr, 0);
        else ngtcp2_connection_close_error_set_transport_error_liberr(&cc, liberr, nullptr, 0);
        send_close(cc);
    }
    fail(std::move(text));
}

void ConnectionState::handle_liberr(int rv) {
    auto end = library_error_end(rv, stateless_reset_, callback_error_);
    switch (end.how) {
        case LibraryErrorEnd::How::Fail: return fail(std::move(end.text));
        case LibraryErrorEnd::How::PeerClose: {
            ngtcp2_connection_close_error cc;
            ngtcp2_conn_get_connection_close_error(conn_, &cc);
            const std::string_view reason(reinterpret_cast<const char*>(cc.reason), cc.reasonlen);
            return fail(
                peer_close_text(cc.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION, cc.error_code, reason));
        }
        case LibraryErrorEnd::How::TlsFailure: {
            const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
            return fail_with_close(rv, tls_failure_text(verify_status_, ngtcp2_conn_get_tls_error(conn_), alert),
                                   alert);
        }
        case LibraryErrorEnd::How::Close: return fail_with_close(rv, std::move(end.text));
    }
}

void ConnectionState::start_read() {
    if (dead_) return;
    sock_.async_receive(asio::buffer(rxbuf_), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
        if (self->dead_) return;
        if (ec) {
            // An ICMP "port unreachable" on a connected socket: the server is
            // not there (yet); the idle timeout decides.
            if (ec == asio::error::connection_refused || ec == asio::error::would_block) return self->start_read();
            return self->fail("UDP receive failed: " + ec.message());
        }
        self->on_packet(n);
        for (int i = 0; i < kReadBurst && !self->dead_; ++i) {
            boost::system::error_code ec2;
            std::size_t m = self->sock_.receive(asio::buffer(self->rxbuf_), 0, ec2);
            if (ec2) break;
            self->on_packet(m);
        }
        if (self->dead_) return;
        self->write_packets();
        self->start_read();
    });
}

void ConnectionState::on_packet(std::size_t n) {
    ngtcp2_pkt_info pi{};
    int rv = ngtcp2_conn_read_pkt(conn_, &ps_.path, &pi, rxbuf_.data(), n, now_ts());
    if (rv != 0) handle_liberr(rv);
}

void ConnectionState::schedule_write() {
    if (write_scheduled_ || dead_) return;
    write_scheduled_ = true;
    asio::post(ex_, [self = shared_from_this()] {
        self->write_scheduled_ = false;
        if (!self->dead_) self->write_packets();
    });
}

void ConnectionState::send_packet(const std::uint8_t* data, std::size_t len) {
    boost::system::error_code ec;
    sock_.send(asio::buffer(data, len), 0, ec);
    // A full socket buffer loses the packet; the library sends it again.
}

void ConnectionState::write_packets() {
    if (dead_) return;
    std::set<std::int64_t> blocked;
    const ngtcp2_tstamp ts = now_ts();
    for (int guard = 0; guard < 4096; ++guard) {
        Stream* st = nullptr;
        std::int64_t sid = -1;
        for (auto& [id, s] : streams_) {
            if (s.tx_sent < s.tx_total && !s.tx_error && !blocked.count(id)) {
                st = &s;
                sid = id;
                break;
            }
        }
        ngtcp2_vec vec{};
        std::size_t vcnt = 0;
        if (st) {
            std::uint64_t off = st->tx_sent - st->tx_base;
            for (auto& chunk : st->tx_chunks) {
                if (off < chunk.size()) {
                    vec.base = reinterpret_cast<std::uint8_t*>(chunk.data()) + off;
                    vec.len = chunk.size() - off;
                    vcnt = 1;
                    break;
                }
                off -= chunk.size();
            }
        }
        ngtcp2_pkt_info pi{};
        ngtcp2_ssize ndatalen = -1;
        std::uint32_t flags = st ? NGTCP2_WRITE_STREAM_FLAG_MORE : NGTCP2_WRITE_STREAM_FLAG_NONE;
        auto nwrite = ngtcp2_conn_writev_stream(conn_, &ps_.path, &pi, txbuf_.data(), txbuf_.size(), &ndatalen, flags,
                                                sid, vcnt ? &vec : nullptr, vcnt, ts);
        if (nwrite < 0) {
            switch (nwrite) {
                case NGTCP2_ERR_STREAM_DATA_BLOCKED: blocked.insert(sid); continue;
                case NGTCP2_ERR_STREAM_SHUT_WR:
                case NGTCP2_ERR_STREAM_NOT_FOUND:
                    if (st) st->tx_error = ngtcp2_strerror(static_cast<int>(nwrite));
                    notify();
                    continue;
                case NGTCP2_ERR_WRITE_MORE:
                    if (st && ndatalen > 0) {
                        st->tx_sent += static_cast<std::uint64_t>(ndatalen);
                        notify();
                    }
                    continue;
                default: handle_liberr(static_cast<int>(nwrite)); return;
            }
        }
        if (st && ndatalen > 0) {
            st->tx_sent += static_cast<std::uint64_t>(ndatalen);
            notify();
        }
        if (nwrite == 0) break;
        send_packet(txbuf_.data(), static_cast<std::size_t>(nwrite));
    }
    // Pacing starts once the handshake is done: until then the round-trip
    // estimate is the library's initial guess (a third of a second), which
    // would hold the first packets after the handshake back for tens of
    // milliseconds on a path that is far faster.
    if (handshake_done_) ngtcp2_conn_update_pkt_tx_time(conn_, ts);
    arm_timer();
}

void ConnectionState::arm_timer() {
    if (dead_) return;
    ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
    if (armed_expiry_ && *armed_expiry_ == expiry) return;
    armed_expiry_ = expiry;
    if (expiry == UINT64_MAX) {
        timer_.cancel();
        return;
    }
    timer_.expires_at(asio::steady_timer::time_point(std::chrono::nanoseconds(expiry)));
    timer_.async_wait([self = shared_from_this(), expiry](boost::system::error_code ec) {
        if (ec || self->dead_ || self->armed_expiry_ != expiry) return;
        self->armed_expiry_.reset();
        self->on_timer();
    });
}

void ConnectionState::on_timer() {
    int rv = ngtcp2_conn_handle_expiry(conn_, now_ts());
    if (rv != 0) return handle_liberr(rv);
    write_packets();
}

}  // namespace tallyvane::quic
