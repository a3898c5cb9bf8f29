/*
 * Builds the ngtcp2 callback table of a client connection: the crypto helper's functions handle
 * packet protection, and the static members of Callbacks turn library events into changes of the
 * ConnectionState passed as user data. Stream events update that stream's entry in streams_
 * (received bytes, end, reset, send error, acknowledged chunks) and then call notify() so that
 * waiting tasks look again. Only stream_open creates an entry, for a server-opened unidirectional
 * stream, and records its number through uni_opened; the other stream callbacks ignore ids they
 * have no entry for.
 */
#include "core/src/quic/quic_callbacks.hpp"

#include <string_view>

#include <fmt/format.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "core/src/quic/quic_connection_state.hpp"

namespace tallyvane::quic {

// The callbacks of ConnectionState (user_data), friends of it.
struct Callbacks {
    static ConnectionState* self(void* user_data) { return static_cast<ConnectionState*>(user_data); }

    static void rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }

    // Fills a new connection id of the requested length and a stateless reset token with random
    // bytes; returning 0 tells the library both are ready.
    static int new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void*) {
        random_bytes(cid->data, cidlen);
        cid->datalen = cidlen;
        random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
        return 0;
    }

    static int handshake_completed(ngtcp2_conn*, void* user_data) {
        auto* s = self(user_data);
        gnutls_datum_t proto{};
        // The handshake is refused unless the server selected exactly the configured ALPN. The
        // text goes to callback_error_, and the failure code makes the library call that ran this
        // callback fail.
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
        // operator[] creates the entry. remote marks it as server-opened, which release_recv uses
        // to let the server open one more stream.
        auto& st = s->streams_[id];
        st.remote = true;
        s->uni_opened(id);
        s->notify();
        return 0;
    }

    static int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                                const std::uint8_t* data, std::size_t len, void* user_data, void*) {
        auto* s = self(user_data);
        auto it = s->streams_.find(id);
        // Data for an unknown or already released stream is dropped, and 0 keeps the connection
        // going.
        if (it == s->streams_.end() || it->second.released) return 0;
        auto& st = it->second;
        // The offset argument is not used: bytes are appended in the order the library delivers
        // them, and read_exact consumes them from rx_pos.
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
        // Only the first stop is recorded, so a later one does not replace the text that write_all
        // reports.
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
        // A close with neither FIN nor reset counts as a reset, with the application code when the
        // library set one and 0 otherwise. Without this, read_exact would wait for bytes that can
        // no longer come.
        if (!st.fin && !st.reset) {
            st.reset = true;
            st.reset_code = (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) ? code : 0;
        }
        // Queued bytes that were never sent can no longer go out, so pending write_all calls fail
        // with this text.
        if (!st.tx_error && st.tx_sent < st.tx_total) st.tx_error = "stream closed";
        // A stream its RecvStream already let go of is erased only now that the library is done
        // with it. An unreleased one stays for its reader.
        if (st.released) s->streams_.erase(it);
        s->notify();
        return 0;
    }

    static int acked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* user_data, void*) {
        auto* s = self(user_data);
        auto it = s->streams_.find(id);
        if (it == s->streams_.end()) return 0;
        auto& st = it->second;
        // Drops whole chunks that are fully acknowledged. Example: tx_base 0, chunks of 10 and 5
        // bytes, ack of offset 0 and length 12; the first chunk ends at 10 and is dropped, so
        // tx_base becomes 10. The second ends at 15 and is kept until bytes up to 15 are
        // acknowledged.
        std::uint64_t acked_to = offset + len;
        while (!st.tx_chunks.empty() && st.tx_base + st.tx_chunks.front().size() <= acked_to) {
            st.tx_base += st.tx_chunks.front().size();
            st.tx_chunks.pop_front();
        }
        return 0;
    }

    // Registered for more bidirectional stream credit. Waking lets open_bidi retry after
    // NGTCP2_ERR_STREAM_ID_BLOCKED.
    static int wake(ngtcp2_conn*, std::uint64_t, void* user_data) {
        self(user_data)->notify();
        return 0;
    }

    // Registered for more send window on a stream, so that waiting tasks check their stream again.
    static int wake_stream(ngtcp2_conn*, std::int64_t, std::uint64_t, void* user_data, void*) {
        self(user_data)->notify();
        return 0;
    }

    static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return self(ref->user_data)->conn_; }

    static int stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user_data) {
        // Only flagged here, without notify().
        self(user_data)->stateless_reset_ = true;
        return 0;
    }
};

ngtcp2_callbacks client_callbacks() {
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
    return cb;
}

ngtcp2_conn* connection_of(ngtcp2_crypto_conn_ref* ref) { return Callbacks::get_conn(ref); }

}  // namespace tallyvane::quic
