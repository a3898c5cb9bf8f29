// The QUIC library's callbacks of a client connection (ConnectionState,
// core/src/quic/quic_connection_state.hpp): what arrives on the connection's
// streams, the handshake's end and the connection ids, passed on to the
// connection's state and its waiting tasks.
#pragma once

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

namespace tallyvane::quic {

// The callbacks of a client connection whose user data is its
// ConnectionState: the crypto helper's for the packet protection, ours for
// the rest.
ngtcp2_callbacks client_callbacks();

// For ngtcp2_crypto_conn_ref::get_conn: the library connection of the
// ConnectionState that is the ref's user data.
ngtcp2_conn* connection_of(ngtcp2_crypto_conn_ref* ref);

}  // namespace tallyvane::quic
