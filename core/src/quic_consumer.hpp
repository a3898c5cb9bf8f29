// The QUIC alert feed client: one session at a time to the alert server,
// login with the API key on a control stream, one message per server-opened
// unidirectional stream (4-byte big-endian length, then the JSON envelope).
// Log target "tallyvane_core::quic_consumer". The parts without I/O sit
// beside it: the address choice (quic_address), the login line and the
// reply line's decoder and verdict (quic_login), the message framing
// (quic_framing).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "core/consumer.hpp"
#include "core/src/quic/protocol/quic_address.hpp"
#include "core/src/quic/quic_connection.hpp"
#include "core/src/quic/protocol/quic_framing.hpp"
#include "core/src/quic/protocol/quic_login.hpp"
#include "core/runtime.hpp"
#include "types/result.hpp"

namespace tallyvane {

namespace quic_feed {

inline constexpr std::string_view kAlpn = "quillmere-alerts";
// A message stream that delivers no byte for this long in the middle of its
// message is dropped, so that the streams behind it are read. Message
// streams are read in the order the server opened them (their numbers); one
// that the server opened but of which nothing arrives for this long while
// streams behind it have is passed over, for the same reason.
inline constexpr std::chrono::milliseconds kStreamStallLimit{5000};

// getaddrinfo, first to last as the system orders them: the resolver of the
// program.
Result<std::vector<boost::asio::ip::udp::endpoint>> system_resolve(const std::string& host, std::uint16_t port);

// The reply line (quic_login.hpp's ReplyLine) read one byte at a time, so
// that nothing after it is read; a failed read is "read_line failed: <its
// error>".
rt::Task<Result<std::string>> read_line(quic::RecvStream& recv);

struct SessionSettings {
    std::string url;
    std::optional<std::string> api_key;
    quic::ClientConfig client;
    Resolver resolve;  // empty: system_resolve
    std::chrono::milliseconds stream_stall_limit = kStreamStallLimit;
};

// What a session hands to its owner.
struct SessionHooks {
    // The login was accepted.
    std::function<rt::Task<void>()> authenticated;
    // One payload text (UTF-8) of a message stream; control is the sending
    // half of the control stream, for pong lines.
    std::function<rt::Task<void>(std::string text, quic::SendStream& control)> message;
};

// One session from the choice of the address to its end. Success only when
// it ended through the stop flag. Must run on a task's strand.
rt::Task<Result<void>> run_session(const SessionSettings& settings, rt::WatchReceiver& shutdown,
                                   const SessionHooks& hooks);

}  // namespace quic_feed

// Settings that only tests change; the program always uses the defaults.
struct QuicConsumerTesting {
    // A PEM file of certificate authorities trusted besides the system's.
    std::string extra_ca_file;
    std::string extra_ca_pem;  // the same as PEM text
    std::chrono::milliseconds idle_timeout{30000};
    std::chrono::steady_clock::duration reconnect_pause = kReconnectPause;
    // Host name lookup; empty: the system resolver.
    quic_feed::Resolver resolve;
    std::chrono::milliseconds stream_stall_limit = quic_feed::kStreamStallLimit;
};

class QuicConsumer {
public:
    // "quic://" and an address literal with port, or a host with port.
    std::string url;
    std::optional<std::string> api_key;

    QuicConsumer(std::string url, std::optional<std::string> api_key, QuicConsumerTesting testing = {});

    // The whole body of the client's task: sessions until the stop flag ends it.
    static rt::Task<void> run(QuicConsumer self, rt::Sender<AlertEvent> tx, rt::WatchReceiver shutdown);

    // One session; success only when it ended through the stop flag.
    rt::Task<Result<void>> connect_and_consume(rt::Sender<AlertEvent>& tx, rt::WatchReceiver& shutdown) const;

private:
    QuicConsumerTesting testing_;
};

}  // namespace tallyvane
