#include "core/src/quic_connection.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "core/ip_literal.hpp"
#include "core/tls_name.hpp"

namespace tallyvane::quic {

namespace {

using udp = asio::ip::udp;

constexpr const char* kPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:"
    "+GROUP-SECP521R1";

constexpr std::size_t kMaxPacket = 1452;
constexpr int kReadBurst = 64;

ngtcp2_tstamp now_ts() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void random_bytes(std::uint8_t* dest, std::size_t len) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); }

// Host names as certificates name them: dot-separated labels of letters,
// digits, hyphens and underscores, none empty or longer than 63 characters.
bool is_valid_dns_name(const std::string& s) {
    std::string_view name = s;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    std::size_t label = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            if (label == 0 || label > 63) return false;
            if (name[i - 1] == '-' || name[i - label] == '-') return false;
            label = 0;
            continue;
        }
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
        ++label;
    }
    return true;
}

std::string close_error_text(const ngtcp2_connection_close_error& cc) {
    std::string reason(reinterpret_cast<const char*>(cc.reason), cc.reasonlen);
    std::string text;
    switch (cc.type) {
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION:
        text = fmt::format("closed by peer: application error {}", cc.error_code);
        break;
    default:
        if (cc.error_code >= 0x100 && cc.error_code <= 0x1ff)
            text = fmt::format("closed by peer: TLS alert {}", cc.error_code - 0x100);
        else if (cc.error_code == 0)
            text = "closed by peer";
        else
            text = fmt::format("closed by peer: transport error {:#x}", cc.error_code);
        break;
    }
    if (!reason.empty()) text += ": " + reason;
    return text;
}

// The trust roots with which server certificates are checked. Reading the
// system's trust store takes tens of milliseconds, so the parsed store is
// made once per process (per extra authority file) and shared by the
// sessions, which only read it.
class Credentials {
public:
    Credentials() { gnutls_certificate_allocate_credentials(&cred_); }
    ~Credentials() { gnutls_certificate_free_credentials(cred_); }
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    gnutls_certificate_credentials_t get() const { return cred_; }

private:
    gnutls_certificate_credentials_t cred_ = nullptr;
};

Result<std::shared_ptr<Credentials>> trust_credentials(const std::string& extra_ca_file, const std::string& extra_ca_pem) {
    static std::mutex mu;
    static std::map<std::pair<std::string, std::string>, std::shared_ptr<Credentials>> cache;
    std::lock_guard lock(mu);
    auto key = std::make_pair(extra_ca_file, extra_ca_pem);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto cred = std::make_shared<Credentials>();
    if (!cred->get()) return make_error("TLS credentials could not be allocated");
    int rv = gnutls_certificate_set_x509_system_trust(cred->get());
    if (rv < 0) return make_error(std::string("failed to load the system's trust roots: ") + gnutls_strerror(rv));
    if (!extra_ca_file.empty()) {
        rv = gnutls_certificate_set_x509_trust_file(cred->get(), extra_ca_file.c_str(), GNUTLS_X509_FMT_PEM);
        if (rv < 0) return make_error(std::string("failed to load trusted certificates: ") + gnutls_strerror(rv));
    }
    if (!extra_ca_pem.empty()) {
        gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(extra_ca_pem.data())),
                           static_cast<unsigned>(extra_ca_pem.size())};
        rv = gnutls_certificate_set_x509_trust_mem(cred->get(), &pem, GNUTLS_X509_FMT_PEM);
        if (rv < 0) return make_error(std::string("failed to load trusted certificates: ") + gnutls_strerror(rv));
    }
    cache.emplace(key, cred);
    return cred;
}

struct Stream {
    bool remote = false;
    bool released = false;   // the application let go of its receiving side
    bool lib_closed = false; // the QUIC library closed the stream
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

}  // namespace

class ConnectionState : public std::enable_shared_from_this<ConnectionState> {
public:
    ConnectionState(asio::any_io_executor ex, ClientConfig cfg)
        : ex_(ex), sock_(ex), timer_(ex), stall_timer_(ex), config_(std::move(cfg)) {}

    ~ConnectionState() {
        if (conn_) ngtcp2_conn_del(conn_);
        if (tls_) gnutls_deinit(tls_);
    }

    Result<void> start(const udp::endpoint& remote, const std::string& server_name);
    asio::awaitable<Result<void>> handshake();
    asio::awaitable<Result<std::int64_t>> open_bidi();
    asio::awaitable<Result<std::int64_t>> accept_uni();
    asio::awaitable<Result<void>> uni_ready();
    bool has_waiting_uni() const { return !incoming_uni_.empty(); }
    std::optional<std::int64_t> try_accept_uni() {
        if (incoming_uni_.empty()) return std::nullopt;
        auto id = incoming_uni_.front();
        incoming_uni_.pop_front();
        return id;
    }
    asio::awaitable<Result<void>> read_exact(std::int64_t id, std::span<std::uint8_t> out,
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
    asio::awaitable<Result<void>> write_all(std::int64_t id, std::string_view data);
    void release_recv(std::int64_t id);
    void close(std::uint64_t code, std::string_view reason);
    // Ends everything without a close packet.
    void shutdown();

    const udp::endpoint& remote() const { return remote_; }
    udp::endpoint local() const { return local_; }

private:
    friend struct Callbacks;

    // Until an event of the connection wakes it.
    asio::awaitable<void> wait();
    void notify() {
        for (auto* t : waiters_) t->cancel();
    }
    std::optional<std::string> ended() const {
        if (failure_) return failure_;
        if (dead_) return std::string("connection closed");
        return std::nullopt;
    }
    void fail(std::string text) {
        if (!failure_) failure_ = std::move(text);
        dead_ = true;
        timer_.cancel();
        stall_timer_.cancel();
        boost::system::error_code ec;
        sock_.close(ec);
        notify();
    }
    // Fails with text and sends the close packet for a library error.
    void fail_with_close(int liberr, std::string text, std::optional<std::uint8_t> tls_alert = std::nullopt);
    void handle_liberr(int rv);
    std::string tls_failure_text();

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
    std::deque<std::int64_t> incoming_uni_;
    std::set<asio::steady_timer*> waiters_;

    std::array<std::uint8_t, 65536> rxbuf_{};
    std::array<std::uint8_t, kMaxPacket> txbuf_{};
};

// ---- ngtcp2 callbacks --------------------------------------------------------

struct Callbacks {
    static ConnectionState* self(void* user_data) { return static_cast<ConnectionState*>(user_data); }

    static void rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }

    static int new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void*) {
        random_bytes(cid->data, cidlen);
        cid->datalen = cidlen;
        random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
        return 0;
    }

    static int handshake_completed(ngtcp2_conn*, void* user_data) {
        auto* s = self(user_data);
        gnutls_datum_t proto{};
        if (gnutls_alpn_get_selected_protocol(s->tls_, &proto) != 0 ||
            std::string_view(reinterpret_cast<const char*>(proto.data), proto.size) != s->config_.alpn) {
            s->callback_error_ = fmt::format("the server did not accept the protocol {}", s->config_.alpn);
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        s->handshake_done_ = true;
        s->notify();
        return 0;
    }

    static int stream_open(ngtcp2_conn* conn, std::int64_t id, void* user_data) {
        auto* s = self(user_data);
        if (ngtcp2_is_bidi_stream(id)) {
            // The feed has no use for streams the server opens in both
            // directions: refuse them at once so they hold no memory.
            ngtcp2_conn_shutdown_stream(conn, id, 0);
            return 0;
        }
        auto& st = s->streams_[id];
        st.remote = true;
        s->incoming_uni_.push_back(id);
        s->notify();
        return 0;
    }

    static int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                                std::size_t len, void* user_data, void*) {
        auto* s = self(user_data);
        auto it = s->streams_.find(id);
        if (it == s->streams_.end() || it->second.released) return 0;
        auto& st = it->second;
        st.rx.append(reinterpret_cast<const char*>(data), len);
        if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) st.fin = true;
        s->notify();
        return 0;
    }

    static int stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* user_data, void*) {
        auto* s = self(user_data);
        if (auto it = s->streams_.find(id); it != s->streams_.end()) {
            it->second.reset = true;
            it->second.reset_code = code;
            s->notify();
        }
        return 0;
    }

    static int stream_stop_sending(ngtcp2_conn*, std::int64_t id, std::uint64_t code, void* user_data, void*) {
        auto* s = self(user_data);
        if (auto it = s->streams_.find(id); it != s->streams_.end() && !it->second.tx_error) {
            it->second.tx_error = fmt::format("sending stopped by peer: error {}", code);
            s->notify();
        }
        return 0;
    }

    static int stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* user_data,
                            void*) {
        auto* s = self(user_data);
        auto it = s->streams_.find(id);
        if (it == s->streams_.end()) return 0;
        auto& st = it->second;
        st.lib_closed = true;
        if (!st.fin && !st.reset) {
            st.reset = true;
            st.reset_code = (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) ? code : 0;
        }
        if (!st.tx_error && st.tx_sent < st.tx_total) st.tx_error = "stream closed";
        if (st.released) s->streams_.erase(it);
        s->notify();
        return 0;
    }

    static int acked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* user_data, void*) {
        auto* s = self(user_data);
        auto it = s->streams_.find(id);
        if (it == s->streams_.end()) return 0;
        auto& st = it->second;
        std::uint64_t acked_to = offset + len;
        while (!st.tx_chunks.empty() && st.tx_base + st.tx_chunks.front().size() <= acked_to) {
            st.tx_base += st.tx_chunks.front().size();
            st.tx_chunks.pop_front();
        }
        return 0;
    }

    static int wake(ngtcp2_conn*, std::uint64_t, void* user_data) {
        self(user_data)->notify();
        return 0;
    }

    static int wake_stream(ngtcp2_conn*, std::int64_t, std::uint64_t, void* user_data, void*) {
        self(user_data)->notify();
        return 0;
    }

    static int stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user_data) {
        self(user_data)->stateless_reset_ = true;
        return 0;
    }

    static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<ConnectionState*>(ref->user_data)->conn_; }

    // The chain against the trust roots, as GnuTLS checks it; then the
    // server name (a DNS name, or an IP address matched against the
    // certificate's IP addresses) by the name rule of every TLS client of
    // the program (core/tls_name.hpp), in place of GnuTLS's own, which falls
    // back to the subject's common name when the certificate lists no DNS
    // name.
    static int verify_server(gnutls_session_t session) {
        auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
        auto* s = static_cast<ConnectionState*>(ref->user_data);
        unsigned status = 0;
        if (gnutls_certificate_verify_peers(session, nullptr, 0, &status) < 0) {
            s->verify_status_ = GNUTLS_CERT_INVALID;
            return GNUTLS_E_CERTIFICATE_ERROR;
        }
        if (status == 0 && !names_server(session, s->server_name_))
            status = GNUTLS_CERT_INVALID | GNUTLS_CERT_UNEXPECTED_OWNER;
        s->verify_status_ = status;
        return status == 0 ? 0 : GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR;
    }

    // Whether the server's own certificate names the server.
    static bool names_server(gnutls_session_t session, const std::string& server_name) {
        unsigned count = 0;
        const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
        if (certs == nullptr || count == 0) return false;
        return tls::certificate_names(certs[0].data, certs[0].size, server_name);
    }
};

// ---- setup --------------------------------------------------------------------

Result<void> ConnectionState::start(const udp::endpoint& remote, const std::string& server_name) {
    remote_ = remote;
    boost::system::error_code ec;
    // Opened close-on-exec (the library's own open does not set the flag),
    // so that no program the process starts inherits the session's socket.
    const int fd = ::socket(remote.protocol().family(), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return make_error("failed to create UDP socket: " + std::string(std::strerror(errno)));
    sock_.assign(remote.protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return make_error("failed to create UDP socket: " + ec.message());
    }
    sock_.bind(udp::endpoint(remote.protocol(), 0), ec);
    if (ec) return make_error("failed to bind UDP socket: " + ec.message());
    sock_.connect(remote, ec);
    if (ec) return make_error("failed to connect UDP socket: " + ec.message());
    local_ = sock_.local_endpoint(ec);
    if (ec) return make_error("failed to read the local address: " + ec.message());
    sock_.non_blocking(true, ec);

    bool ip_name = is_ip_literal(server_name);
    if (!ip_name && !is_valid_dns_name(server_name)) return make_error("invalid server name: " + server_name);

    auto cred = trust_credentials(config_.extra_ca_file, config_.extra_ca_pem);
    if (!cred) return std::move(cred).take_error();
    cred_ = std::move(cred.value());
    int rv = 0;
    rv = gnutls_init(&tls_, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA);
    if (rv < 0) return make_error(std::string("TLS session: ") + gnutls_strerror(rv));
    rv = gnutls_priority_set_direct(tls_, kPriority, nullptr);
    if (rv < 0) return make_error(std::string("TLS priorities: ") + gnutls_strerror(rv));
    if (ngtcp2_crypto_gnutls_configure_client_session(tls_) != 0) return make_error("TLS session for QUIC refused");
    conn_ref_.get_conn = &Callbacks::get_conn;
    conn_ref_.user_data = this;
    gnutls_session_set_ptr(tls_, &conn_ref_);
    rv = gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, cred_->get());
    if (rv < 0) return make_error(std::string("TLS credentials: ") + gnutls_strerror(rv));
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(config_.alpn.data()), static_cast<unsigned>(config_.alpn.size())};
    rv = gnutls_alpn_set_protocols(tls_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
    if (rv < 0) return make_error(std::string("TLS protocol list: ") + gnutls_strerror(rv));
    if (!ip_name) {
        rv = gnutls_server_name_set(tls_, GNUTLS_NAME_DNS, server_name.data(), server_name.size());
        if (rv < 0) return make_error(std::string("TLS server name: ") + gnutls_strerror(rv));
    }
    // The server's certificate is checked when it arrives (verify_server).
    server_name_ = server_name;
    gnutls_session_set_verify_function(tls_, &Callbacks::verify_server);

    ngtcp2_path_storage_init(&ps_, local_.data(), local_.size(), remote_.data(), remote_.size(), nullptr);

    ngtcp2_callbacks cb{};
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = &Callbacks::rand;
    cb.get_new_connection_id = &Callbacks::new_cid;
    cb.handshake_completed = &Callbacks::handshake_completed;
    cb.stream_open = &Callbacks::stream_open;
    cb.recv_stream_data = &Callbacks::recv_stream_data;
    cb.stream_reset = &Callbacks::stream_reset;
    cb.stream_stop_sending = &Callbacks::stream_stop_sending;
    cb.stream_close = &Callbacks::stream_close;
    cb.acked_stream_data_offset = &Callbacks::acked;
    cb.extend_max_local_streams_bidi = &Callbacks::wake;
    cb.extend_max_stream_data = &Callbacks::wake_stream;
    cb.recv_stateless_reset = &Callbacks::stateless_reset;

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now_ts();
    settings.max_stream_window = config_.stream_window;
    // The idle timeout alone bounds the handshake.
    settings.handshake_timeout = UINT64_MAX;

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_streams_uni = config_.max_incoming_uni_streams;
    params.initial_max_streams_bidi = config_.max_incoming_bidi_streams;
    params.initial_max_stream_data_uni = config_.stream_window;
    params.initial_max_stream_data_bidi_local = config_.stream_window;
    params.initial_max_stream_data_bidi_remote = config_.stream_window;
    params.initial_max_data = NGTCP2_MAX_VARINT;
    params.max_idle_timeout = static_cast<ngtcp2_duration>(config_.idle_timeout.count()) * NGTCP2_MILLISECONDS;

    ngtcp2_cid dcid, scid;
    dcid.datalen = 18;
    random_bytes(dcid.data, dcid.datalen);
    scid.datalen = 16;
    random_bytes(scid.data, scid.datalen);

    rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &ps_.path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params, nullptr,
                                this);
    if (rv != 0) {
        conn_ = nullptr;
        return make_error(std::string("QUIC connection refused: ") + ngtcp2_strerror(rv));
    }
    ngtcp2_conn_set_tls_native_handle(conn_, tls_);

    write_packets();
    if (failure_) return make_error(*failure_);
    start_read();
    return {};
}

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

}  // namespace

asio::awaitable<void> ConnectionState::wait() {
    {
        Waiter w(ex_, asio::steady_timer::time_point::max(), {this});
        boost::system::error_code ec;
        co_await w.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
}

asio::awaitable<Result<void>> ConnectionState::handshake() {
    for (;;) {
        if (auto e = ended()) co_return make_error(*e);
        if (handshake_done_) co_return Result<void>{};
        co_await wait();
    }
}

asio::awaitable<Result<std::int64_t>> ConnectionState::open_bidi() {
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

asio::awaitable<Result<std::int64_t>> ConnectionState::accept_uni() {
    for (;;) {
        if (!incoming_uni_.empty()) {
            auto id = incoming_uni_.front();
            incoming_uni_.pop_front();
            co_return id;
        }
        if (auto e = ended()) co_return make_error(*e);
        co_await wait();
    }
}

asio::awaitable<Result<void>> ConnectionState::uni_ready() {
    for (;;) {
        if (!incoming_uni_.empty()) co_return Result<void>{};
        if (auto e = ended()) co_return make_error(*e);
        co_await wait();
    }
}

asio::awaitable<Result<void>> ConnectionState::read_exact(std::int64_t id, std::span<std::uint8_t> out,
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

asio::awaitable<Result<void>> ConnectionState::write_all(std::int64_t id, std::string_view data) {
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
    ngtcp2_pkt_info pi{};
    auto n = ngtcp2_conn_write_connection_close(conn_, &ps_.path, &pi, txbuf_.data(), txbuf_.size(), &cc, now_ts());
    if (n > 0) send_packet(txbuf_.data(), static_cast<std::size_t>(n));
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

// ---- packets ------------------------------------------------------------------

std::string ConnectionState::tls_failure_text() {
    const unsigned status = verify_status_;
    if (status != 0) {
        gnutls_datum_t out{};
        std::string text = "certificate verification failed";
        if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
            text += ": " + std::string(reinterpret_cast<const char*>(out.data), out.size);
            gnutls_free(out.data);
        }
        return text;
    }
    int err = ngtcp2_conn_get_tls_error(conn_);
    std::string text = "TLS handshake failed";
    if (err != 0) text += std::string(": ") + gnutls_strerror(err);
    if (auto alert = ngtcp2_conn_get_tls_alert(conn_); alert != 0) text += fmt::format(" (alert {})", alert);
    return text;
}

void ConnectionState::fail_with_close(int liberr, std::string text, std::optional<std::uint8_t> tls_alert) {
    if (!dead_ && conn_ && !ngtcp2_conn_is_in_closing_period(conn_) && !ngtcp2_conn_is_in_draining_period(conn_)) {
        ngtcp2_connection_close_error cc;
        ngtcp2_connection_close_error_default(&cc);
        if (tls_alert) ngtcp2_connection_close_error_set_transport_error_tls_alert(&cc, *tls_alert, nullptr, 0);
        else ngtcp2_connection_close_error_set_transport_error_liberr(&cc, liberr, nullptr, 0);
        ngtcp2_pkt_info pi{};
        auto n = ngtcp2_conn_write_connection_close(conn_, &ps_.path, &pi, txbuf_.data(), txbuf_.size(), &cc, now_ts());
        if (n > 0) send_packet(txbuf_.data(), static_cast<std::size_t>(n));
    }
    fail(std::move(text));
}

void ConnectionState::handle_liberr(int rv) {
    switch (rv) {
    case NGTCP2_ERR_DRAINING: {
        if (stateless_reset_) return fail("reset by peer");
        ngtcp2_connection_close_error cc;
        ngtcp2_conn_get_connection_close_error(conn_, &cc);
        return fail(close_error_text(cc));
    }
    case NGTCP2_ERR_CLOSING:
        return fail("connection closed");
    case NGTCP2_ERR_DROP_CONN:
        return fail("connection dropped");
    case NGTCP2_ERR_IDLE_CLOSE:
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
        return fail("timed out");
    case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
        return fail("the server does not support QUIC version 1");
    case NGTCP2_ERR_CRYPTO: {
        std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
        return fail_with_close(rv, tls_failure_text(), alert);
    }
    case NGTCP2_ERR_CALLBACK_FAILURE:
        if (callback_error_) return fail_with_close(rv, *callback_error_);
        return fail_with_close(rv, ngtcp2_strerror(rv));
    default:
        return fail_with_close(rv, ngtcp2_strerror(rv));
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
            case NGTCP2_ERR_STREAM_DATA_BLOCKED:
                blocked.insert(sid);
                continue;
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
            default:
                handle_liberr(static_cast<int>(nwrite));
                return;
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
asio::awaitable<Result<void>> RecvStream::read_exact(std::span<std::uint8_t> out) {
    if (!conn_) co_return make_error("no stream");
    co_return co_await conn_->read_exact(id_, out);
}
asio::awaitable<Result<void>> RecvStream::read_exact(std::span<std::uint8_t> out,
                                                     std::chrono::steady_clock::duration stall_limit,
                                                     std::optional<std::size_t>& stalled) {
    stalled.reset();
    if (!conn_) co_return make_error("no stream");
    co_return co_await conn_->read_exact(id_, out, stall_limit, &stalled);
}

SendStream::SendStream(std::shared_ptr<ConnectionState> conn, std::int64_t id) : conn_(std::move(conn)), id_(id) {}
asio::awaitable<Result<void>> SendStream::write_all(std::string_view data) {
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

asio::awaitable<Result<void>> Connection::handshake() { co_return co_await state_->handshake(); }

std::optional<Result<void>> Connection::handshake_outcome() const { return state_->handshake_outcome(); }

asio::awaitable<void> Connection::wait_any(const std::vector<Connection*>& connections,
                                           std::chrono::steady_clock::time_point until) {
    std::vector<ConnectionState*> states;
    for (auto* c : connections) states.push_back(c->state_.get());
    auto ex = co_await asio::this_coro::executor;
    {
        Waiter w(ex, until, std::move(states));
        boost::system::error_code ec;
        co_await w.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
}

asio::awaitable<Result<BidiStream>> Connection::open_bidi() {
    auto id = co_await state_->open_bidi();
    if (!id) co_return std::move(id).take_error();
    co_return BidiStream{SendStream(state_, *id), RecvStream(state_, *id)};
}

asio::awaitable<Result<RecvStream>> Connection::accept_uni() {
    auto id = co_await state_->accept_uni();
    if (!id) co_return std::move(id).take_error();
    co_return RecvStream(state_, *id);
}

asio::awaitable<Result<void>> Connection::uni_ready() { co_return co_await state_->uni_ready(); }

bool Connection::has_waiting_uni() const { return state_->has_waiting_uni(); }

std::optional<RecvStream> Connection::try_accept_uni() {
    auto id = state_->try_accept_uni();
    if (!id) return std::nullopt;
    return RecvStream(state_, *id);
}

void Connection::close(std::uint64_t code, std::string_view reason) { state_->close(code, reason); }

const asio::ip::udp::endpoint& Connection::remote() const { return state_->remote(); }
asio::ip::udp::endpoint Connection::local() const { return state_->local(); }

}  // namespace tallyvane::quic
