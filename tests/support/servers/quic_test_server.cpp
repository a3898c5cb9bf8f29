/*
 * Runs a scripted QUIC server for tests on one asio thread: a UDP socket hands each datagram to
 * the ServerConn kept for that remote endpoint, which drives an ngtcp2 server connection with
 * GnuTLS doing the handshake. Once the client's first bidirectional stream brings a line ending in
 * a line feed, the connection writes the scripted reply on that control stream and opens the
 * scripted unidirectional message streams, some held back or trickled by timers. Connection state
 * is worked on the io thread, reached from the public methods through posted work, while counters
 * and records read by the test thread sit under Impl::mu. Certificates are made once per process
 * with the openssl command in a temporary directory.
 */
#include "tests/support/servers/quic_test_server.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "tests/support/test_env.hpp"

namespace tallyvane::test {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

// GnuTLS priorities: TLS 1.3 only, a fixed set of AEAD ciphers and key exchange groups, and the
// compatibility mode turned off.
constexpr const char* kPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:"
    "+GROUP-SECP521R1";

// Nanoseconds of the steady clock; arm() turns ngtcp2's expiry back into a steady_timer time point
// on the same epoch, so both sides must use steady_clock.
ngtcp2_tstamp now_ts() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Random bytes for connection IDs, stateless reset tokens and ngtcp2's rand callback; the result
// of gnutls_rnd is not checked.
void rnd(std::uint8_t* p, std::size_t n) { gnutls_rnd(GNUTLS_RND_RANDOM, p, n); }

// Runs a shell command with its output discarded; any nonzero status from std::system throws with
// the command in the message.
void run_or_throw(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

}  // namespace

// The first call builds the CA and both leaf certificates; function-static initialisation makes
// concurrent first calls wait for it, and the TempDir lives until process exit, so the paths stay
// valid. If a command throws, certs stays uninitialised and the next call tries again.
const QuicTestCertificates& quic_test_certificates() {
    static TempDir dir;
    static QuicTestCertificates certs = [] {
        auto d = dir.path().string();
        auto key = [&](const std::string& name) {
            run_or_throw("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d + "/" + name);
        };
        key("ca.key");
        // A self-signed CA valid for 3 days, allowed to sign certificates.
        run_or_throw("openssl req -x509 -new -key " + d + "/ca.key -out " + d +
                     "/ca.pem -days 3 -subj '/CN=Tallyvane Test CA' -addext basicConstraints=critical,CA:TRUE"
                     " -addext keyUsage=critical,keyCertSign,cRLSign");
        // One leaf: key, an extension file (server authentication, the given subjectAltName), a
        // request, then the CA's signature; -CAcreateserial makes the serial file at the first
        // signing.
        auto leaf = [&](const std::string& name, const std::string& san) {
            key(name + ".key");
            {
                // The stream lives in its own block so the file is flushed and closed before
                // openssl reads it.
                std::ofstream ext(d + "/" + name + ".ext");
                ext << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                    << "subjectAltName=" << san << "\n";
            }
            run_or_throw("openssl req -new -key " + d + "/" + name + ".key -out " + d + "/" + name +
                         ".csr -subj '/CN=" + name + "'");
            run_or_throw("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
                         "/ca.key -CAcreateserial -days 3 -out " + d + "/" + name + ".pem -extfile " + d + "/" + name +
                         ".ext");
        };
        leaf("localhost", "DNS:localhost,IP:127.0.0.1,IP:::1");
        leaf("other", "DNS:other.invalid");
        QuicTestCertificates c;
        c.ca_file = d + "/ca.pem";
        c.cert_file = d + "/localhost.pem";
        c.key_file = d + "/localhost.key";
        c.other_cert_file = d + "/other.pem";
        c.other_key_file = d + "/other.key";
        return c;
    }();
    return certs;
}

// Writes n as a 4-byte big-endian length whatever payload's real size is: n = 258 gives the bytes
// 00 00 01 02, and framed_as(10, "abc") announces 10 bytes but carries 3.
std::string framed_as(std::uint32_t n, std::string_view payload) {
    std::string out;
    out.push_back(static_cast<char>(n >> 24));
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
    out.append(payload);
    return out;
}

// framed("hi") gives 00 00 00 02 followed by 'h' 'i'.
std::string framed(std::string_view payload) { return framed_as(static_cast<std::uint32_t>(payload.size()), payload); }

namespace {

// Outgoing state of one stream: sent counts the bytes ngtcp2 has taken, released caps what write()
// may hand out (npos means no cap), message marks a scripted message stream as opposed to the
// control reply, and done marks a message stream already counted or reset.
struct TxStream {
    std::string data;
    std::size_t sent = 0;
    // Bytes that may go out so far (a trickled stream gets more over time).
    std::size_t released = std::string::npos;
    // Bytes added to released at each trickle tick.
    std::size_t trickle = 0;
    QuicTestStream::End end = QuicTestStream::End::Fin;
    bool fin_sent = false;
    bool done = false;
    bool message = false;
};

}  // namespace

struct ServerConn;

// conns is keyed by the client's UDP endpoint, so packets from a new address start a new
// connection. newest is the connection created last, the target of push_stream and close_newest;
// reap never frees it.
struct QuicTestServer::Impl {
    Options options;
    asio::io_context io;
    udp::socket sock{io};
    udp::endpoint local;
    std::thread thread;
    gnutls_certificate_credentials_t cred = nullptr;
    std::map<udp::endpoint, std::unique_ptr<ServerConn>> conns;
    ServerConn* newest = nullptr;
    // One receive buffer and sender endpoint shared by every receive; start_read starts the next
    // receive only after the handler has used them.
    std::array<std::uint8_t, 65536> buf{};
    udp::endpoint from;

    // Guards the fields below, which the test thread reads through the getters.
    mutable std::mutex mu;
    int accepted = 0;
    std::vector<std::string> login_lines;
    // One entry per accepted connection, indexed by ServerConn::index.
    std::vector<std::string> after_login;
    std::vector<PeerClose> peer_closes;
    int delivered = 0;
    int datagram_count = 0;

    void start_read();
    void on_datagram(std::size_t n);
    void reap();
};

// One QUIC connection from one client endpoint. ngtcp2 callbacks get this object as user data, and
// GnuTLS gets ref so ngtcp2's crypto helpers can reach conn from the session. Once dead is set,
// packets, timers and writes do nothing more.
struct ServerConn {
    QuicTestServer::Impl* srv;
    udp::endpoint remote;
    ngtcp2_path_storage ps{};
    ngtcp2_conn* conn = nullptr;
    gnutls_session_t tls = nullptr;
    ngtcp2_crypto_conn_ref ref{};
    // Drives ngtcp2's retransmission and idle expiry; see arm().
    asio::steady_timer timer;
    std::size_t index = 0;  // connection number
    QuicTestSession script;
    // The first bidirectional stream the client sent data on; -1 until then.
    std::int64_t control_id = -1;
    std::string control_rx;
    bool logged_in = false;
    std::map<std::int64_t, TxStream> tx;
    std::deque<QuicTestStream> pending_uni;
    // One timer per held or trickled stream; a list keeps each timer at its address, which the
    // wait handlers capture by reference.
    std::list<asio::steady_timer> trickle_timers;
    bool dead = false;
    // The buffer every outgoing packet is written into; its size caps each datagram.
    std::array<std::uint8_t, 1452> out{};

    ServerConn(QuicTestServer::Impl* s, udp::endpoint r) : srv(s), remote(r), timer(s->io) {}
    ~ServerConn() {
        if (conn) ngtcp2_conn_del(conn);
        if (tls) gnutls_deinit(tls);
    }

    static ServerConn* self(void* u) { return static_cast<ServerConn*>(u); }

    // Sets up the TLS session, the path from the local socket to the remote, the callbacks,
    // transport limits and a random 16-byte source connection ID. A false return makes on_datagram
    // drop the connection before storing it.
    bool init(const ngtcp2_pkt_hd& hd) {
        if (gnutls_init(&tls, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA) != 0) return false;
        if (gnutls_priority_set_direct(tls, kPriority, nullptr) != 0) return false;
        if (ngtcp2_crypto_gnutls_configure_server_session(tls) != 0) return false;
        gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, srv->cred);
        gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(srv->options.alpn.data()),
                            static_cast<unsigned>(srv->options.alpn.size())};
        // GNUTLS_ALPN_MANDATORY aborts the handshake when the client offers no matching ALPN
        // protocol.
        gnutls_alpn_set_protocols(tls, &alpn, 1, GNUTLS_ALPN_MANDATORY);
        // ngtcp2's GnuTLS glue finds the ngtcp2_conn through the session pointer, which must be
        // this ref.
        ref.get_conn = [](ngtcp2_crypto_conn_ref* r) { return static_cast<ServerConn*>(r->user_data)->conn; };
        ref.user_data = this;
        gnutls_session_set_ptr(tls, &ref);

        ngtcp2_path_storage_init(&ps, srv->local.data(), srv->local.size(), remote.data(), remote.size(), nullptr);

        ngtcp2_callbacks cb{};
        cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        cb.encrypt = ngtcp2_crypto_encrypt_cb;
        cb.decrypt = ngtcp2_crypto_decrypt_cb;
        cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
        cb.update_key = ngtcp2_crypto_update_key_cb;
        cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        cb.rand = [](std::uint8_t* d, std::size_t n, const ngtcp2_rand_ctx*) { rnd(d, n); };
        cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len, void*) {
            rnd(cid->data, len);
            cid->datalen = len;
            rnd(token, NGTCP2_STATELESS_RESET_TOKENLEN);
            return 0;
        };
        // Hands the bytes to on_stream_data and gives the flow-control credit back at once, for
        // stream and connection, so the client is never held by the server's windows.
        cb.recv_stream_data = [](ngtcp2_conn* c, std::uint32_t, std::int64_t id, std::uint64_t, const std::uint8_t* d,
                                 std::size_t n, void* u, void*) {
            self(u)->on_stream_data(id, d, n);
            ngtcp2_conn_extend_max_stream_offset(c, id, n);
            ngtcp2_conn_extend_max_offset(c, n);
            return 0;
        };
        // Runs when the client acknowledges a range of a stream. Once the acknowledged range
        // reaches the end of a message stream's data, a Reset stream gets its write side shut down
        // with code 7, and a Fin stream counts as delivered.
        cb.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t off, std::uint64_t len, void* u,
                                         void*) {
            auto* s = self(u);
            auto it = s->tx.find(id);
            // A stream to be reset is reset once its data has arrived, so
            // that the client sees the data and then the reset.
            if (it != s->tx.end() && it->second.message && !it->second.done && off + len >= it->second.data.size() &&
                it->second.end == QuicTestStream::End::Reset) {
                it->second.done = true;
                ngtcp2_conn_shutdown_stream_write(s->conn, id, 7);
                return 0;
            }
            if (it != s->tx.end() && it->second.message && !it->second.done && off + len >= it->second.data.size() &&
                it->second.end == QuicTestStream::End::Fin) {
                // done keeps stream_close from counting the same stream again.
                it->second.done = true;
                std::lock_guard lock(s->srv->mu);
                ++s->srv->delivered;
            }
            return 0;
        };
        // More unidirectional streams allowed: opens the streams that open_pending had to leave
        // queued at the limit (4 at the start).
        cb.extend_max_local_streams_uni = [](ngtcp2_conn*, std::uint64_t, void* u) {
            self(u)->open_pending();
            return 0;
        };
        // A Fin message stream whose FIN went out but which was not counted yet counts at close;
        // the entry is then dropped, except the control stream's.
        cb.stream_close = [](ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t, void* u, void*) {
            auto* s = self(u);
            auto it = s->tx.find(id);
            if (it != s->tx.end() && it->second.message && !it->second.done &&
                it->second.end == QuicTestStream::End::Fin && it->second.fin_sent) {
                it->second.done = true;
                std::lock_guard lock(s->srv->mu);
                ++s->srv->delivered;
            }
            if (id != s->control_id) s->tx.erase(id);
            return 0;
        };

        // Limits: 4 streams each way, 1 MiB per stream, 16 MiB per connection, 60 s idle;
        // original_dcid echoes the destination ID of the client's first packet.
        ngtcp2_settings settings;
        ngtcp2_settings_default(&settings);
        settings.initial_ts = now_ts();
        ngtcp2_transport_params params;
        ngtcp2_transport_params_default(&params);
        params.initial_max_streams_bidi = 4;
        params.initial_max_streams_uni = 4;
        params.initial_max_stream_data_bidi_remote = 1 << 20;
        params.initial_max_stream_data_bidi_local = 1 << 20;
        params.initial_max_stream_data_uni = 1 << 20;
        params.initial_max_data = 16 << 20;
        params.max_idle_timeout = 60 * NGTCP2_SECONDS;
        params.original_dcid = hd.dcid;

        ngtcp2_cid scid;
        scid.datalen = 16;
        rnd(scid.data, scid.datalen);
        // The client's source ID becomes the server's destination ID, and this object becomes the
        // callbacks' user data.
        if (ngtcp2_conn_server_new(&conn, &hd.scid, &scid, &ps.path, hd.version, &cb, &settings, &params, nullptr,
                                   this) != 0) {
            conn = nullptr;
            return false;
        }
        ngtcp2_conn_set_tls_native_handle(conn, tls);
        return true;
    }

    // Only the first bidirectional stream with data is the control stream; data on other streams
    // is dropped. Before login, bytes gather until the first line feed: "key\nab" records the
    // login "key" and "ab" as after-login bytes, then queues the reply on the control stream and
    // the scripted message streams. The write() after the packet sends them.
    void on_stream_data(std::int64_t id, const std::uint8_t* d, std::size_t n) {
        if (ngtcp2_is_bidi_stream(id) && control_id < 0) control_id = id;
        if (id != control_id) return;
        std::string_view data(reinterpret_cast<const char*>(d), n);
        if (logged_in) {
            std::lock_guard lock(srv->mu);
            srv->after_login[index].append(data);
            return;
        }
        control_rx.append(data);
        auto lf = control_rx.find('\n');
        if (lf == std::string::npos) return;
        logged_in = true;
        {
            std::lock_guard lock(srv->mu);
            srv->login_lines.push_back(control_rx.substr(0, lf));
            srv->after_login[index] = control_rx.substr(lf + 1);
        }
        if (script.reply) {
            auto& t = tx[control_id];
            t.data = *script.reply;
            t.end = script.end_control_after_reply ? QuicTestStream::End::Fin : QuicTestStream::End::Open;
        }
        for (auto& s : script.streams) pending_uni.push_back(s);
        open_pending();
    }

    // Opens the queued streams in order while the stream limit allows; a failed open leaves the
    // rest queued for extend_max_local_streams_uni. A held stream starts with nothing released; a
    // trickled one starts with its first piece released.
    void open_pending() {
        while (!pending_uni.empty() && !dead) {
            std::int64_t id = -1;
            if (ngtcp2_conn_open_uni_stream(conn, &id, nullptr) != 0) break;
            auto& t = tx[id];
            t.data = std::move(pending_uni.front().bytes);
            t.end = pending_uni.front().end;
            t.message = true;
            const auto& next = pending_uni.front();
            if (next.hold.count() > 0) {
                // Released whole, or in trickled pieces, once the hold is over.
                t.released = 0;
                auto& timer = trickle_timers.emplace_back(srv->io);
                timer.expires_after(next.hold);
                // When the hold ends, a trickled stream gets its first piece and trickle_more
                // continues; otherwise released becomes npos and all of it may go. write() is
                // called here because nothing else would notice the release.
                timer.async_wait([this, id, &timer, trickle = next.trickle,
                                  pause = next.trickle_pause](boost::system::error_code ec) {
                    if (ec || dead) return;
                    auto it = tx.find(id);
                    if (it == tx.end()) return;
                    it->second.trickle = trickle;
                    it->second.released = trickle > 0 ? trickle : std::string::npos;
                    const bool more = it->second.released < it->second.data.size();
                    write();
                    if (more) trickle_more(id, timer, pause);
                });
            } else if (next.trickle > 0) {
                t.trickle = next.trickle;
                t.released = t.trickle;
                trickle_more(id, trickle_timers.emplace_back(srv->io), next.trickle_pause);
            }
            pending_uni.pop_front();
        }
    }

    // Lets a trickled stream send its next piece after pause, and so on to
    // its end.
    void trickle_more(std::int64_t id, asio::steady_timer& timer, std::chrono::milliseconds pause) {
        timer.expires_after(pause);
        timer.async_wait([this, id, &timer, pause](boost::system::error_code ec) {
            if (ec || dead) return;
            auto it = tx.find(id);
            if (it == tx.end()) return;
            it->second.released += it->second.trickle;
            const bool more = it->second.released < it->second.data.size();
            write();
            if (more) trickle_more(id, timer, pause);
        });
    }

    // The connection stays in conns until reap removes it; trickle timers still pending see dead
    // and stop.
    void fail() {
        dead = true;
        timer.cancel();
    }

    // Reads the CONNECTION_CLOSE the peer sent and stores its kind, code and reason for closes().
    void record_peer_close() {
        ngtcp2_connection_close_error cc;
        ngtcp2_conn_get_connection_close_error(conn, &cc);
        QuicTestServer::PeerClose pc;
        pc.application = cc.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
        pc.code = cc.error_code;
        pc.reason.assign(reinterpret_cast<const char*>(cc.reason), cc.reasonlen);
        std::lock_guard lock(srv->mu);
        srv->peer_closes.push_back(pc);
    }

    // NGTCP2_ERR_DRAINING means the peer closed: recorded, and the connection dies without sending
    // anything. Any other error sends a close of the server's own. On success, write() sends what
    // the packet made due and re-arms the timer.
    void on_packet(const std::uint8_t* d, std::size_t n) {
        if (dead) return;
        ngtcp2_pkt_info pi{};
        int rv = ngtcp2_conn_read_pkt(conn, &ps.path, &pi, d, n, now_ts());
        if (rv == NGTCP2_ERR_DRAINING) {
            record_peer_close();
            return fail();
        }
        if (rv != 0) {
            close_with(rv);
            return;
        }
        write();
    }

    // A handshake failure closes with the TLS alert as transport error; other library errors go
    // through ngtcp2's own mapping.
    void close_with(int liberr) {
        ngtcp2_connection_close_error cc;
        ngtcp2_connection_close_error_default(&cc);
        if (liberr == NGTCP2_ERR_CRYPTO)
            ngtcp2_connection_close_error_set_transport_error_tls_alert(&cc, ngtcp2_conn_get_tls_alert(conn), nullptr,
                                                                        0);
        else ngtcp2_connection_close_error_set_transport_error_liberr(&cc, liberr, nullptr, 0);
        send_close(cc);
    }

    // Does nothing once dead, so closing an already closed connection sends nothing.
    void close_app(std::uint64_t code, const std::string& reason) {
        if (dead) return;
        ngtcp2_connection_close_error cc;
        ngtcp2_connection_close_error_default(&cc);
        ngtcp2_connection_close_error_set_application_error(
            &cc, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
        send_close(cc);
    }

    // At most one close packet; the connection is dead afterwards whether or not it was written.
    void send_close(const ngtcp2_connection_close_error& cc) {
        ngtcp2_pkt_info pi{};
        auto n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, out.data(), out.size(), &cc, now_ts());
        if (n > 0) send(static_cast<std::size_t>(n));
        fail();
    }

    // Send errors are ignored; the socket is used synchronously on the io thread.
    void send(std::size_t n) {
        boost::system::error_code ec;
        srv->sock.send_to(asio::buffer(out.data(), n), remote, 0, ec);
    }

    // Writes packets until ngtcp2 has nothing left. Each pass offers the lowest-numbered stream
    // with released unsent bytes or an owed FIN, flagged WRITE_MORE so several streams can share a
    // packet; NGTCP2_ERR_WRITE_MORE means the data went in and room remains. Streams ngtcp2
    // refuses are skipped for the rest of this call, and with no stream chosen the call carries
    // acknowledgements and control frames only.
    void write() {
        if (dead) return;
        std::set<std::int64_t> blocked;
        const auto ts = now_ts();
        for (;;) {
            TxStream* t = nullptr;
            std::int64_t sid = -1;
            for (auto& [id, s] : tx) {
                // An empty Fin stream has sent == size == 0 and is still picked once, to carry the
                // FIN alone; an empty Open stream is never picked.
                bool wants_fin = s.end == QuicTestStream::End::Fin && !s.fin_sent && s.released >= s.data.size();
                if ((s.sent < std::min(s.data.size(), s.released) || (wants_fin && s.sent == s.data.size())) &&
                    !blocked.count(id)) {
                    t = &s;
                    sid = id;
                    break;
                }
            }
            ngtcp2_vec v{};
            std::size_t vcnt = 0;
            std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
            if (t) {
                v.base = reinterpret_cast<std::uint8_t*>(t->data.data()) + t->sent;
                // Zero when only the FIN is left; then no vector is passed.
                v.len = std::min(t->data.size(), t->released) - t->sent;
                vcnt = v.len ? 1 : 0;
                flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
                // FIN goes only with the last byte, so a trickled stream does not end after an
                // early piece.
                if (t->end == QuicTestStream::End::Fin && t->sent + v.len == t->data.size())
                    flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
            }
            ngtcp2_pkt_info pi{};
            ngtcp2_ssize nd = -1;
            auto nw = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, out.data(), out.size(), &nd, flags, sid,
                                                vcnt ? &v : nullptr, vcnt, ts);
            // nd is the stream bytes ngtcp2 took, negative when it took none.
            auto advance = [&] {
                if (!t || nd < 0) return;
                t->sent += static_cast<std::size_t>(nd);
                if (t->sent == t->data.size()) {
                    if (t->end == QuicTestStream::End::Fin) t->fin_sent = true;
                }
            };
            if (nw < 0) {
                if (nw == NGTCP2_ERR_WRITE_MORE) {
                    advance();
                    continue;
                }
                if (nw == NGTCP2_ERR_STREAM_DATA_BLOCKED || nw == NGTCP2_ERR_STREAM_SHUT_WR ||
                    nw == NGTCP2_ERR_STREAM_NOT_FOUND) {
                    blocked.insert(sid);
                    continue;
                }
                close_with(static_cast<int>(nw));
                return;
            }
            advance();
            // Zero means nothing more can go out now.
            if (nw == 0) break;
            send(static_cast<std::size_t>(nw));
        }
        // Pacing from the end of the handshake on (see the client).
        if (ngtcp2_conn_get_handshake_completed(conn)) ngtcp2_conn_update_pkt_tx_time(conn, ts);
        arm();
    }

    // UINT64_MAX means no timer is needed. Otherwise the wait fires at ngtcp2's expiry and write()
    // sends what expiry made due and re-arms; an expiry error leaves the connection dead with
    // nothing sent. Re-arming cancels the earlier wait, whose handler then returns on its error
    // code.
    void arm() {
        auto exp = ngtcp2_conn_get_expiry(conn);
        if (exp == UINT64_MAX) return;
        timer.expires_at(asio::steady_timer::time_point(std::chrono::nanoseconds(exp)));
        timer.async_wait([this](boost::system::error_code ec) {
            if (ec || dead) return;
            int rv = ngtcp2_conn_handle_expiry(conn, now_ts());
            if (rv != 0) return fail();
            write();
        });
    }
};

// One receive is outstanding at a time; operation_aborted (the socket closed) ends the loop, other
// errors are skipped and reading goes on.
void QuicTestServer::Impl::start_read() {
    sock.async_receive_from(asio::buffer(buf), from, [this](boost::system::error_code ec, std::size_t n) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) on_datagram(n);
        start_read();
    });
}

// Every datagram is counted, dropped ones included. A packet from an unknown endpoint creates a
// connection only if ngtcp2_accept takes it as a client's first packet; its index counts every
// such connection, even one whose init fails. Its script is sessions[index], clamped to the last,
// or a default session when sessions is empty.
void QuicTestServer::Impl::on_datagram(std::size_t n) {
    {
        std::lock_guard lock(mu);
        ++datagram_count;
    }
    if (options.drop_all) return;
    reap();
    auto it = conns.find(from);
    if (it == conns.end()) {
        ngtcp2_pkt_hd hd;
        if (ngtcp2_accept(&hd, buf.data(), n) != 0) return;
        auto c = std::make_unique<ServerConn>(this, from);
        {
            std::lock_guard lock(mu);
            c->index = static_cast<std::size_t>(accepted++);
            after_login.emplace_back();
        }
        c->script = options.sessions.empty() ? QuicTestSession{}
                                             : options.sessions[std::min(c->index, options.sessions.size() - 1)];
        if (!c->init(hd)) return;
        newest = c.get();
        it = conns.emplace(from, std::move(c)).first;
    }
    it->second->on_packet(buf.data(), n);
}

// Frees dead connections except newest, so push_stream and close_newest never reach a freed
// object; a dead newest keeps taking its endpoint's packets and ignoring them.
void QuicTestServer::Impl::reap() {
    for (auto it = conns.begin(); it != conns.end();) {
        if (it->second->dead && it->second.get() != newest) it = conns.erase(it);
        else ++it;
    }
}

QuicTestServer::QuicTestServer() : QuicTestServer(Options{}) {}

// cert_pem, when given, wins over other_name_certificate. The socket binds an ephemeral port on
// bind_address, with the address family of that address, and the first read is queued before the
// thread starts so io.run() has work.
QuicTestServer::QuicTestServer(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    const auto& certs = quic_test_certificates();
    gnutls_certificate_allocate_credentials(&impl_->cred);
    const auto& cert = impl_->options.other_name_certificate ? certs.other_cert_file : certs.cert_file;
    const auto& key = impl_->options.other_name_certificate ? certs.other_key_file : certs.key_file;
    int loaded = 0;
    if (!impl_->options.cert_pem.empty()) {
        auto& o = impl_->options;
        gnutls_datum_t c{reinterpret_cast<unsigned char*>(o.cert_pem.data()), static_cast<unsigned>(o.cert_pem.size())};
        gnutls_datum_t k{reinterpret_cast<unsigned char*>(o.key_pem.data()), static_cast<unsigned>(o.key_pem.size())};
        loaded = gnutls_certificate_set_x509_key_mem(impl_->cred, &c, &k, GNUTLS_X509_FMT_PEM);
    } else {
        loaded = gnutls_certificate_set_x509_key_file(impl_->cred, cert.c_str(), key.c_str(), GNUTLS_X509_FMT_PEM);
    }
    if (loaded < 0) throw std::runtime_error("test server certificate not loaded");
    auto addr = asio::ip::make_address(impl_->options.bind_address);
    impl_->sock.open(addr.is_v4() ? udp::v4() : udp::v6());
    impl_->sock.bind(udp::endpoint(addr, 0));
    impl_->local = impl_->sock.local_endpoint();
    impl_->start_read();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

QuicTestServer::~QuicTestServer() {
    // Connections are destroyed and the socket closed on the io thread, which owns them, before io
    // stops; join waits for that. The credentials are freed last, after every session using them
    // is gone.
    asio::post(impl_->io, [this] {
        impl_->conns.clear();
        boost::system::error_code ec;
        impl_->sock.close(ec);
        impl_->io.stop();
    });
    impl_->thread.join();
    impl_->conns.clear();
    gnutls_certificate_free_credentials(impl_->cred);
}

std::uint16_t QuicTestServer::port() const { return impl_->local.port(); }

std::string QuicTestServer::url() const {
    auto a = impl_->local.address();
    if (a.is_v6()) return "quic://[" + a.to_string() + "]:" + std::to_string(port());
    return "quic://" + a.to_string() + ":" + std::to_string(port());
}

// Dropped when no connection exists yet or the newest is dead; otherwise the stream is queued,
// opened if the stream limit allows, and sent by write().
void QuicTestServer::push_stream(QuicTestStream stream) {
    asio::post(impl_->io, [this, stream = std::move(stream)]() mutable {
        if (!impl_->newest || impl_->newest->dead) return;
        impl_->newest->pending_uni.push_back(std::move(stream));
        impl_->newest->open_pending();
        impl_->newest->write();
    });
}

void QuicTestServer::close_newest(std::uint64_t code, std::string reason) {
    asio::post(impl_->io, [this, code, reason] {
        if (impl_->newest) impl_->newest->close_app(code, reason);
    });
}

// Each getter copies under mu, showing the io thread's records at the moment of the call.
int QuicTestServer::connections() const {
    std::lock_guard lock(impl_->mu);
    return impl_->accepted;
}

std::vector<std::string> QuicTestServer::logins() const {
    std::lock_guard lock(impl_->mu);
    return impl_->login_lines;
}

std::string QuicTestServer::control_after_login(std::size_t i) const {
    std::lock_guard lock(impl_->mu);
    // An index out of range gives an empty string, as does a connection that sent nothing after
    // its login.
    return i < impl_->after_login.size() ? impl_->after_login[i] : std::string();
}

std::vector<QuicTestServer::PeerClose> QuicTestServer::closes() const {
    std::lock_guard lock(impl_->mu);
    return impl_->peer_closes;
}

int QuicTestServer::streams_delivered() const {
    std::lock_guard lock(impl_->mu);
    return impl_->delivered;
}

int QuicTestServer::datagrams() const {
    std::lock_guard lock(impl_->mu);
    return impl_->datagram_count;
}

}  // namespace tallyvane::test
