#include "core/src/quic_consumer.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/net/happy_eyeballs.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/src/quic/protocol/quic_framing.hpp"
#include "types/server_message.hpp"

namespace tallyvane {

namespace quic_feed {

namespace asio = boost::asio;
using udp = asio::ip::udp;

std::shared_ptr<log::Logger> logger() { return log::get(log::kQuicTarget); }

Result<std::vector<udp::endpoint>> system_resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (rc != 0) {
        std::string text = rc == EAI_SYSTEM ? std::string(std::strerror(errno)) : std::string(gai_strerror(rc));
        return make_error(text);
    }
    std::vector<udp::endpoint> out;
    for (auto* ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) {
            udp::endpoint ep;
            std::memcpy(ep.data(), ai->ai_addr, ai->ai_addrlen);
            ep.resize(ai->ai_addrlen);
            out.push_back(ep);
        }
    }
    freeaddrinfo(res);
    return out;
}

rt::Task<Result<std::string>> read_line(quic::RecvStream& recv) {
    ReplyLine line;
    for (;;) {
        std::uint8_t byte = 0;
        auto r = co_await recv.read_exact({&byte, 1});
        if (!r) co_return make_error("read_line failed: " + r.error());
        if (line.push(byte) == ReplyLine::State::NeedMore) continue;
        auto taken = line.take();
        co_return taken;
    }
}

namespace {

// One message stream: the decoder's room filled by exact reads, the length
// first, then the payload; nothing after it is read. nullopt drops the
// stream (a failed read drops it without a log; one that stalls, with one
// WARN line).
rt::Task<std::optional<std::string>> read_message(quic::RecvStream& stream, std::chrono::milliseconds stall_limit) {
    MessageDecoder decoder;
    for (;;) {
        const auto room = decoder.room();
        std::optional<std::size_t> stalled;
        if (!(co_await stream.read_exact(room, stall_limit, stalled))) {
            // The room is always the whole rest of the length or of the
            // payload, so what had arrived of it is all there is.
            if (stalled && decoder.announced_known())
                logger()->warn("QUIC alert: message stream stalled after {} of {} payload bytes; dropped", *stalled,
                               decoder.announced());
            else if (stalled)
                logger()->warn("QUIC alert: message stream stalled after {} of 4 length bytes; dropped", *stalled);
            co_return std::nullopt;
        }
        switch (decoder.commit(room.size())) {
            case MessageDecoder::State::NeedMore: continue;
            case MessageDecoder::State::Message: co_return decoder.take_message();
            case MessageDecoder::State::TooLarge:
                logger()->warn("QUIC alert: payload too large: {} bytes", decoder.announced());
                co_return std::nullopt;
            case MessageDecoder::State::NotUtf8:
                logger()->debug("QUIC alert: invalid UTF-8: {}", decoder.error());
                co_return std::nullopt;
        }
    }
}

// The pong line on the control stream, the answer to a "Ping". A failed
// write is ignored; the session goes on.
rt::Task<void> send_pong(quic::SendStream& control) {
    static constexpr std::string_view pong = "{\"action\":\"pong\"}\n";
    (void)co_await control.write_all(pong);
}

}  // namespace

rt::Task<Result<void>> run_session(const SessionSettings& settings, rt::WatchReceiver& shutdown,
                                   const SessionHooks& hooks) {
    const Resolver resolve = settings.resolve ? settings.resolve : Resolver(system_resolve);
    auto target = choose_address(settings.url, resolve);
    if (!target) co_return std::move(target).take_error();

    // The stall limit of a message stream counts as well for one of which
    // nothing has arrived while streams behind it have (Connection::accept_uni):
    // the streams are handed out in the order the server opened them, and
    // one that stays empty for the limit is passed over.
    quic::ClientConfig client = settings.client;
    client.uni_gap_limit = settings.stream_stall_limit;

    auto ex = co_await asio::this_coro::executor;
    // The handshakes over the addresses, each started kAttemptDelay after
    // the one before unless one has completed (at once when all so far have
    // failed), against the stop flag, which wins when both are ready. The
    // first handshake to complete wins; the other attempts are released.
    // When all fail, the one that failed last gives the error.
    std::vector<std::unique_ptr<quic::Connection>> attempts;
    std::vector<udp::endpoint> attempted;
    std::optional<Error> last_error;
    std::size_t next = 0;
    auto next_start = std::chrono::steady_clock::now();
    std::optional<std::size_t> winner;
    while (!winner) {
        const auto now = std::chrono::steady_clock::now();
        if (next < target->addresses.size() && (attempts.empty() || now >= next_start)) {
            const udp::endpoint& address = target->addresses[next++];
            next_start = now + kAttemptDelay;
            auto started = quic::Connection::start(ex, address, target->server_name, client);
            if (!started) {
                last_error = std::move(started).take_error();
                continue;
            }
            attempts.push_back(std::make_unique<quic::Connection>(std::move(started.value())));
            attempted.push_back(address);
            continue;
        }
        for (std::size_t i = 0; i < attempts.size() && !winner;) {
            auto outcome = attempts[i]->handshake_outcome();
            if (outcome && outcome->ok()) {
                winner = i;
            } else if (outcome) {
                last_error = std::move(*outcome).take_error();
                attempts.erase(attempts.begin() + static_cast<std::ptrdiff_t>(i));
                attempted.erase(attempted.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        if (winner) break;
        if (attempts.empty() && next >= target->addresses.size()) co_return std::move(*last_error);
        if (attempts.empty()) continue;  // the next address at once
        std::vector<quic::Connection*> waiting;
        for (auto& a : attempts) waiting.push_back(a.get());
        const auto until = next < target->addresses.size() ? next_start : std::chrono::steady_clock::time_point::max();
        auto raced =
            co_await rt::first_of(shutdown.changed(), quic::Connection::wait_any(waiting, until), rt::Order::Fixed);
        if (raced.index() == 0) co_return Result<void>{};
    }
    quic::Connection conn = std::move(*attempts[*winner]);
    const udp::endpoint remote = attempted[*winner];
    attempts.clear();
    logger()->info("QUIC alerts: connected to {}", address_text(remote));

    auto control = co_await conn.open_bidi();
    if (!control) co_return std::move(control).take_error();
    if (auto w = co_await control->send.write_all(login_line(settings.api_key)); !w)
        co_return std::move(w).take_error();
    auto reply = co_await read_line(control->recv);
    if (!reply) co_return std::move(reply).take_error();
    if (auto accepted = reply_verdict(*reply); !accepted) co_return std::move(accepted).take_error();
    logger()->info("QUIC alerts: authenticated");
    co_await hooks.authenticated();

    // Once the flag's sender is gone with the flag false, the flag can never
    // change again: from then on only the streams are waited for.
    bool flag_live = true;
    for (;;) {
        // What is ready already is taken without a race, in the same order:
        // a change of the flag first, then a waiting stream.
        std::variant<bool, Result<void>> next;
        if (flag_live && shutdown.has_changed()) next.emplace<0>(co_await shutdown.changed());
        else if (conn.has_waiting_uni()) next.emplace<1>();
        else if (flag_live) next = co_await rt::first_of(shutdown.changed(), conn.uni_ready(), rt::Order::Fixed);
        else next.emplace<1>(co_await conn.uni_ready());
        if (next.index() == 0) {
            if (!shutdown.borrow()) {
                if (!std::get<0>(next)) flag_live = false;
                continue;
            }
            logger()->info("QUIC alerts: shutdown signal");
            conn.close(0, "shutdown");
            co_return Result<void>{};
        }
        if (auto& ready = std::get<1>(next); !ready) {
            logger()->error("QUIC alert: uni stream accept error: {}", log::clip_payload(ready.error()));
            co_return make_error("QUIC uni stream error: " + ready.error());
        }
        auto stream = conn.try_accept_uni();
        if (!stream) continue;
        auto payload = co_await read_message(*stream, settings.stream_stall_limit);
        if (payload) co_await hooks.message(std::move(*payload), control->send);
    }
}

}  // namespace quic_feed

QuicConsumer::QuicConsumer(std::string url_, std::optional<std::string> api_key_, QuicConsumerTesting testing)
    : url(std::move(url_)), api_key(std::move(api_key_)), testing_(std::move(testing)) {}

rt::Task<Result<void>> QuicConsumer::connect_and_consume(rt::Sender<AlertEvent>& tx,
                                                         rt::WatchReceiver& shutdown) const {
    quic_feed::SessionSettings settings;
    settings.url = url;
    settings.api_key = api_key;
    settings.client.alpn = std::string(quic_feed::kAlpn);
    settings.client.idle_timeout = testing_.idle_timeout;
    settings.client.extra_ca_file = testing_.extra_ca_file;
    settings.client.extra_ca_pem = testing_.extra_ca_pem;
    settings.resolve = testing_.resolve;
    settings.stream_stall_limit = testing_.stream_stall_limit;

    // The hooks' closures (and their captures) live in hooks, which outlives
    // the session awaited below: each task they make is awaited there.
    quic_feed::SessionHooks hooks;
    hooks.authenticated = [&tx]() -> rt::Task<void> {
        AlertEvent event{AlertConnected{}};
        (void)co_await tx.send(std::move(event));
    };
    hooks.message = [&tx](std::string text, quic::SendStream& control) -> rt::Task<void> {
        auto decoded = decode_server_message(text);
        if (!decoded) {
            quic_feed::logger()->warn("QUIC alert: failed to parse message: {} - {}",
                                      log::clip_payload(decoded.error()), log::clip_payload(text));
            co_return;
        }
        std::function<rt::Task<void>()> answer_ping = [&control] { return quic_feed::send_pong(control); };
        co_await hand_over_message(std::move(*decoded), tx, kQuicLoopTexts, std::move(answer_ping));
    };
    co_return co_await quic_feed::run_session(settings, shutdown, hooks);
}

rt::Task<void> QuicConsumer::run(QuicConsumer self, rt::Sender<AlertEvent> tx, rt::WatchReceiver shutdown) {
    if (quic_feed::has_user_info(self.url))
        quic_feed::logger()->warn("QUIC address user info is not used; ignoring it");
    std::function<rt::Task<Result<void>>()> connect = [&]() { return self.connect_and_consume(tx, shutdown); };
    co_await run_client_loop(kQuicLoopTexts, tx, shutdown, std::move(connect), self.testing_.reconnect_pause);
}

}  // namespace tallyvane
