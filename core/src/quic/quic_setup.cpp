// The start of a QUIC client connection: the UDP socket, the TLS session and
// the QUIC connection made, and the first packets sent.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "core/net/ip_literal.hpp"
#include "core/src/quic/dns_name.hpp"
#include "core/src/quic/quic_callbacks.hpp"
#include "core/src/quic/quic_certificate_check.hpp"
#include "core/src/quic/quic_connection_state.hpp"

namespace tallyvane::quic {

namespace {

// TLS 1.3 only, with the ciphers and groups QUIC uses.
constexpr const char* kPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:"
    "+GROUP-SECP521R1";

}  // namespace

Result<void> ConnectionState::start(const udp::endpoint& remote, const std::string& server_name) {
    if (auto opened = open_socket(remote); !opened) return opened;
    if (auto tls = start_tls(server_name); !tls) return tls;
    if (auto quic = start_quic(); !quic) return quic;
    write_packets();
    if (failure_) return make_error(*failure_);
    start_read();
    return {};
}

// The UDP socket, bound to the wildcard address of the remote's family and
// connected to the remote.
Result<void> ConnectionState::open_socket(const udp::endpoint& remote) {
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
    return {};
}

// The TLS session: the trust roots, the one protocol offered, the server
// name sent (not for an address) and the certificate checked against it.
Result<void> ConnectionState::start_tls(const std::string& server_name) {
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
    conn_ref_.get_conn = &connection_of;
    conn_ref_.user_data = this;
    gnutls_session_set_ptr(tls_, &conn_ref_);
    rv = gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, cred_->get());
    if (rv < 0) return make_error(std::string("TLS credentials: ") + gnutls_strerror(rv));
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(config_.alpn.data()),
                        static_cast<unsigned>(config_.alpn.size())};
    rv = gnutls_alpn_set_protocols(tls_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
    if (rv < 0) return make_error(std::string("TLS protocol list: ") + gnutls_strerror(rv));
    if (!ip_name) {
        rv = gnutls_server_name_set(tls_, GNUTLS_NAME_DNS, server_name.data(), server_name.size());
        if (rv < 0) return make_error(std::string("TLS server name: ") + gnutls_strerror(rv));
    }
    // The server's certificate is checked when it arrives.
    server_name_ = server_name;
    gnutls_session_set_verify_function(tls_, &verify_server_certificate);
    return {};
}

// The QUIC connection over the socket and the TLS session: the receive
// windows and stream limits of the configuration, the idle timeout as the
// only bound of the handshake, and random connection ids.
Result<void> ConnectionState::start_quic() {
    ngtcp2_path_storage_init(&ps_, local_.data(), local_.size(), remote_.data(), remote_.size(), nullptr);

    ngtcp2_callbacks cb = client_callbacks();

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

    int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &ps_.path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                    nullptr, this);
    if (rv != 0) {
        conn_ = nullptr;
        return make_error(std::string("QUIC connection refused: ") + ngtcp2_strerror(rv));
    }
    ngtcp2_conn_set_tls_native_handle(conn_, tls_);
    return {};
}

}  // namespace tallyvane::quic
