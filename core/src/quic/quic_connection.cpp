// The QUIC client connection's waits, its streams (reads, writes, release)
// and its end, and the public types over its state. The state itself, its
// start, callbacks, certificate check and packets live beside this file
// (core/src/quic/quic_connection_state.hpp names them).
#include "core/src/quic/quic_connection.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <ngtcp2/ngtcp2.h>

#include "core/src/quic/quic_connection_state.hpp"

namespace tallyvane::quic {

// ---- waiting --------------------------------------------------------------------

namespace {

// A waiting task's timer in the waiter lists of connections for as long as
// it lives, however the wait ends: in a task that is cancelled already the
// wait throws before it starts, and must not leave its timer in a list.
class Waiter {
public:
    Waiter(asio::any_io_executor ex, asio::steady_timer::time_point until, std::vector<ConnectionState*> conns)
        : timer(std::move(ex), until), conns_(std::move(conns)) {
        for (auto* c : conns_) c->add_waiter(&timer);
    }
    ~Waiter() {
        for (auto* c : conns_) c->remove_waiter(&timer);
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    asio::steady_timer timer;

private:
    std::vector<ConnectionState*> conns_;
};

// Until an event of one of the connections, or until the time given; throws
// operation_aborted when the calling task is cancelled.
rt::Task<void> wait_for_events(asio::any_io_executor ex, asio::steady_timer::time_point until,
                               std::vector<ConnectionState*> conns) {
    {
        Waiter w(std::move(ex), until, std::move(conns));
        boost::system::error_code ec;
        co_await w.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace

// Not a coroutine itself: the wait is wait_for_events's own.
rt::Task<void> ConnectionState::wait() { return wait_for_events(ex_, asio::steady_timer::time_point::max(), {this}); }

rt::Task<Result<void>> ConnectionState::handshake() {
    for (;;) {
        if (auto e = ended()) co_return make_error(*e);
        if (handshake_done_) co_return Result<void>{};
        co_await wait();
    }
}

rt::Task<Result<std::int64_t>> ConnectionState::open_bidi() {
    for (;;) {
        if (auto e = ended()) co_return make_error(*e);
        std::int64_t id = -1;
        int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
        if (rv == 0) {
            streams_[id];
            co_return id;
        }
        if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) co_return make_error(ngtcp2_strerror(rv));
        co_await wait();
    }
}

// ---- the server's streams in the order of their numbers ------------------------

void ConnectionState::uni_opened(std::int64_t id) {
    if (incoming_uni_.empty() || incoming_uni_.back() < id) incoming_uni_.push_back(id);
    else incoming_uni_.insert(std::upper_bound(incoming_uni_.begin(), incoming_uni_.end(), id), id);
    if (id > highest_uni_) {
        highest_uni_ = id;
        if (id > next_uni_) uni_marks_.emplace_back(id, std::chrono::steady_clock::now());
    }
}

void ConnectionState::advance_next_uni() {
    next_uni_ += 4;
    while (!uni_marks_.empty() && uni_marks_.front().first <= next_uni_) uni_marks_.pop_front();
}

std::optional<std::int64_t> ConnectionState::next_uni_in_order(
    std::optional<std::chrono::steady_clock::time_point>* wake) {
    for (;;) {
        if (incoming_uni_.empty()) return std::nullopt;
        const std::int64_t lowest = incoming_uni_.front();
        // The one expected next, or one that was passed over and came after
        // all: nothing waits before it.
        if (lowest <= next_uni_) return lowest;
        // next_uni_ is open (lowest shows it) but nothing of it has arrived:
        // its data may still be on the way. The first mark above it tells
        // since when it has been known open; a mark at or above lowest
        // exists, as every rise of the highest number left one and none
        // above next_uni_ was let go.
        if (uni_marks_.empty()) return lowest;
        const auto until = uni_marks_.front().second + config_.uni_gap_limit;
        // Once the connection has ended nothing more can come: the streams
        // that did are handed out without a wait.
        if (!ended() && std::chrono::steady_clock::now() < until) {
            if (wake) *wake = until;
            return std::nullopt;
        }
        // Nothing of it for the whole limit, as a stream that stalls is
        // dropped: passed over. The library holds no state for it; if its
        // data comes later, the library opens it then and it is handed out
        // first (above). Its receive credit stays with the server until
        // then, as for any stream it holds open.
        advance_next_uni();
    }
}

std::optional<std::int64_t> ConnectionState::try_accept_uni() {
    auto id = next_uni_in_order(nullptr);
    if (!id) return std::nullopt;
    incoming_uni_.pop_front();  // the lowest is the one handed out
    if (*id == next_uni_) advance_next_uni();
    return id;
}

rt::Task<Result<std::int64_t>> ConnectionState::accept_uni() {
    for (;;) {
        std::optional<asio::steady_timer::time_point> wake;
        if (next_uni_in_order(&wake)) co_return *try_accept_uni();
        if (auto e = ended()) co_return make_error(*e);
        if (wake) wake_at(*wake);
        co_await wait();
    }
}

rt::Task<Result<void>> ConnectionState::uni_ready() {
    for (;;) {
        std::optional<asio::steady_timer::time_point> wake;
        if (next_uni_in_order(&wake)) co_return Result<void>{};
        if (auto e = ended()) co_return make_error(*e);
        if (wake) wake_at(*wake);
        co_await wait();
    }
}

rt::Task<Result<void>> ConnectionState::read_exact(std::int64_t id, std::span<std::uint8_t> out,
                                                   std::optional<std::chrono::steady_clock::duration> stall_limit,
                                                   std::optional<std::size_t>* stalled) {
    // With a stall limit: the bytes seen at the last look, and when the
    // read gives up unless more arrive.
    std::optional<std::size_t> seen;
    asio::steady_timer::time_point give_up{};
    for (;;) {
        auto it = streams_.find(id);
        if (it == streams_.end()) co_return make_error("unknown stream");
        auto& st = it->second;
        std::size_t avail = st.rx.size() - st.rx_pos;
        if (avail >= out.size()) {
            std::memcpy(out.data(), st.rx.data() + st.rx_pos, out.size());
            st.rx_pos += out.size();
            if (st.rx_pos == st.rx.size()) {
                st.rx.clear();
                st.rx_pos = 0;
            } else if (st.rx_pos > 65536 && st.rx_pos * 2 > st.rx.size()) {
                st.rx.erase(0, st.rx_pos);
                st.rx_pos = 0;
            }
            // Credit for more data only as data is consumed.
            if (!dead_ && !st.lib_closed && !out.empty()) {
                ngtcp2_conn_extend_max_stream_offset(conn_, id, out.size());
                schedule_write();
            }
            co_return Result<void>{};
        }
        if (st.reset) co_return make_error(fmt::format("stream reset by peer: error {}", st.reset_code));
        if (st.fin) co_return make_error("stream finished early");
        if (auto e = ended()) co_return make_error("connection lost: " + *e);
        if (stall_limit) {
            const auto now = std::chrono::steady_clock::now();
            if (seen != avail) {
                seen = avail;
                give_up = now + *stall_limit;
            } else if (now >= give_up) {
                *stalled = avail;
                co_return make_error("stream stalled");
            }
            wake_at(give_up);
        }
        co_await wait();
    }
}

void ConnectionState::wake_at(asio::steady_timer::time_point when) {
    if (dead_ || (stall_armed_ && *stall_armed_ <= when)) return;
    stall_armed_ = when;
    stall_timer_.expires_at(when);  // a wait for a later time ends unfired
    stall_timer_.async_wait([self = shared_from_this(), when](boost::system::error_code ec) {
        if (ec || self->stall_armed_ != when) return;
        self->stall_armed_.reset();
        self->notify();
    });
}

rt::Task<Result<void>> ConnectionState::write_all(std::int64_t id, std::string_view data) {
    if (auto e = ended()) co_return make_error(*e);
    auto it = streams_.find(id);
    if (it == streams_.end()) co_return make_error("unknown stream");
    if (it->second.tx_error) co_return make_error(*it->second.tx_error);
    if (data.empty()) co_return Result<void>{};
    it->second.tx_chunks.emplace_back(data);
    it->second.tx_total += data.size();
    const std::uint64_t target = it->second.tx_total;
    schedule_write();
    for (;;) {
        it = streams_.find(id);
        if (it == streams_.end()) co_return make_error("stream closed");
        if (it->second.tx_sent >= target) co_return Result<void>{};
        if (it->second.tx_error) co_return make_error(*it->second.tx_error);
        if (auto e = ended()) co_return make_error(*e);
        co_await wait();
    }
}

void ConnectionState::release_recv(std::int64_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    if (dead_) {
        streams_.erase(it);
        return;
    }
    const bool remote = it->second.remote;
    // Ends the receiving side in the library too (asking the server to stop
    // sending when the stream has not ended yet), so that its state is freed.
    if (!it->second.lib_closed) ngtcp2_conn_shutdown_stream_read(conn_, id, 0);
    // The server may open one more stream now that this one is done with.
    if (remote) ngtcp2_conn_extend_max_streams_uni(conn_, 1);
    it = streams_.find(id);  // the library may have closed it meanwhile
    if (it != streams_.end()) {
        auto& st = it->second;
        if (st.lib_closed || (remote && (st.fin || st.reset))) {
            streams_.erase(it);
        } else {
            // Kept until the library closes it (the sending side of a
            // stream of ours may still be in use).
            st.released = true;
            st.rx.clear();
            st.rx.shrink_to_fit();
            st.rx_pos = 0;
        }
    }
    schedule_write();
}

void ConnectionState::close(std::uint64_t code, std::string_view reason) {
    if (dead_ || !conn_) return;
    ngtcp2_connection_close_error cc;
    ngtcp2_connection_close_error_default(&cc);
    ngtcp2_connection_close_error_set_application_error(&cc, code, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                                        reason.size());
    send_close(cc);
    fail("connection closed");
}

void ConnectionState::shutdown() {
    dead_ = true;
    timer_.cancel();
    stall_timer_.cancel();
    boost::system::error_code ec;
    sock_.close(ec);
    notify();
}

// ---- public wrappers ------------------------------------------------------------

RecvStream::RecvStream(std::shared_ptr<ConnectionState> conn, std::int64_t id) : conn_(std::move(conn)), id_(id) {}
RecvStream::RecvStream(RecvStream&& o) noexcept : conn_(std::move(o.conn_)), id_(o.id_) { o.id_ = -1; }
RecvStream& RecvStream::operator=(RecvStream&& o) noexcept {
    if (this != &o) {
        release();
        conn_ = std::move(o.conn_);
        id_ = o.id_;
        o.id_ = -1;
    }
    return *this;
}
RecvStream::~RecvStream() { release(); }
void RecvStream::release() {
    if (conn_ && id_ >= 0) conn_->release_recv(id_);
    conn_.reset();
    id_ = -1;
}
rt::Task<Result<void>> RecvStream::read_exact(std::span<std::uint8_t> out) {
    if (!conn_) co_return make_error("no stream");
    co_return co_await conn_->read_exact(id_, out);
}
rt::Task<Result<void>> RecvStream::read_exact(std::span<std::uint8_t> out,
                                              std::chrono::steady_clock::duration stall_limit,
                                              std::optional<std::size_t>& stalled) {
    stalled.reset();
    if (!conn_) co_return make_error("no stream");
    co_return co_await conn_->read_exact(id_, out, stall_limit, &stalled);
}

SendStream::SendStream(std::shared_ptr<ConnectionState> conn, std::int64_t id) : conn_(std::move(conn)), id_(id) {}
rt::Task<Result<void>> SendStream::write_all(std::string_view data) {
    if (!conn_) co_return make_error("no stream");
    co_return co_await conn_->write_all(id_, data);
}

Result<Connection> Connection::start(asio::any_io_executor executor, const asio::ip::udp::endpoint& remote,
                                     const std::string& server_name, const ClientConfig& config) {
    auto state = std::make_shared<ConnectionState>(executor, config);
    auto r = state->start(remote, server_name);
    if (!r) {
        state->shutdown();
        return std::move(r).take_error();
    }
    return Connection(std::move(state));
}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        if (state_) state_->shutdown();
        state_ = std::move(o.state_);
    }
    return *this;
}

Connection::~Connection() {
    if (state_) state_->shutdown();
}

rt::Task<Result<void>> Connection::handshake() { co_return co_await state_->handshake(); }

std::optional<Result<void>> Connection::handshake_outcome() const { return state_->handshake_outcome(); }

rt::Task<void> Connection::wait_any(const std::vector<Connection*>& connections,
                                    std::chrono::steady_clock::time_point until) {
    std::vector<ConnectionState*> states;
    for (auto* c : connections) states.push_back(c->state_.get());
    auto ex = co_await asio::this_coro::executor;
    auto op = wait_for_events(std::move(ex), until, std::move(states));
    co_await std::move(op);
}

rt::Task<Result<BidiStream>> Connection::open_bidi() {
    auto id = co_await state_->open_bidi();
    if (!id) co_return std::move(id).take_error();
    co_return BidiStream{SendStream(state_, *id), RecvStream(state_, *id)};
}

rt::Task<Result<RecvStream>> Connection::accept_uni() {
    auto id = co_await state_->accept_uni();
    if (!id) co_return std::move(id).take_error();
    co_return RecvStream(state_, *id);
}

rt::Task<Result<void>> Connection::uni_ready() { co_return co_await state_->uni_ready(); }

bool Connection::has_waiting_uni() { return state_->has_waiting_uni(); }

std::optional<RecvStream> Connection::try_accept_uni() {
    auto id = state_->try_accept_uni();
    if (!id) return std::nullopt;
    return RecvStream(state_, *id);
}

void Connection::close(std::uint64_t code, std::string_view reason) { state_->close(code, reason); }

const asio::ip::udp::endpoint& Connection::remote() const { return state_->remote(); }
asio::ip::udp::endpoint Connection::local() const { return state_->local(); }

}  // namespace tallyvane::quic
