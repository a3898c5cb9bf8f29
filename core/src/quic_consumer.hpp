// The QUIC alert feed client: one session at a time to the alert server,
// login with the API key on a control stream, one message per server-opened
// unidirectional stream (4-byte big-endian length, then the JSON envelope).
// Log target "tallyvane_core::quic_consumer".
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
#include "core/src/quic_connection.hpp"
#include "core/src/quic_framing.hpp"
#include "core/runtime.hpp"
#include "types/result.hpp"

namespace tallyvane {

namespace quic_feed {

inline constexpr std::string_view kAlpn = "quillmere-alerts";
inline constexpr std::size_t kMaxReplyLine = 4096;
// A message stream that delivers no byte for this long in the middle of its
// message is dropped, so that the streams behind it are read.
inline constexpr std::chrono::milliseconds kStreamStallLimit{5000};

// Looks a host name up; the error text is the resolver's own.
using Resolver = std::function<Result<std::vector<boost::asio::ip::udp::endpoint>>(const std::string& host,
                                                                                  std::uint16_t port)>;
// getaddrinfo, first to last as the system orders them.
Result<std::vector<boost::asio::ip::udp::endpoint>> system_resolve(const std::string& host, std::uint16_t port);

struct Target {
    // The addresses to try, in the order of their attempts: an address
    // literal alone, or what the resolver found with the families
    // interleaved (core/happy_eyeballs.hpp).
    std::vector<boost::asio::ip::udp::endpoint> addresses;
    // The name the certificate must carry: the host as written, or the IP
    // address of an address literal.
    std::string server_name;
};

// The session's addresses from a "quic://" URL. Address literals are used as
// they are; only host names go to resolve. A user name and password before
// the host ("quic://user:pass@host:port") are left out.
Result<Target> choose_address(const std::string& url, const Resolver& resolve);

// True when the URL carries user information before its host, which the
// QUIC feed does not use.
bool has_user_info(std::string_view url);

// "{"action":"auth","api_key":"KEY"}" and a line feed, written by the JSON
// writer (the key escaped as a JSON string's content; no key: "").
std::string login_line(const std::optional<std::string>& api_key);

// The text of the first UTF-8 fault in bytes, or nullopt when they are UTF-8.
std::optional<std::string> utf8_error(std::string_view bytes);

// The reply line: bytes up to the first line feed, read one byte at a time,
// at most 4096 of them, UTF-8.
rt::Task<Result<std::string>> read_line(quic::RecvStream& recv);

// Address of a session as the log shows it: "1.2.3.4:5" or "[::1]:5".
std::string address_text(const boost::asio::ip::udp::endpoint& ep);

struct SessionSettings {
    std::string url;
    std::optional<std::string> api_key;
    quic::ClientConfig client;
    Resolver resolve;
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
