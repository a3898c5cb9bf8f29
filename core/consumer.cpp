#include "core/consumer.hpp"

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "core/log.hpp"
#include "core/log_text.hpp"

namespace tallyvane {

rt::Task<void> hand_over_message(ServerMessage message, AlertEventSender& tx, const ClientLoopTexts& texts,
                                 std::function<rt::Task<void>()> answer_ping) {
    std::optional<AlertEvent> event = visit_envelope(
        std::move(message),
        [&texts](auto content) {
            if constexpr (std::is_same_v<decltype(content), NewsContext>)
                log::get(texts.target)
                    ->debug(fmt::runtime(texts.news_context_line), log::escape_controls(content.symbol));
            return std::optional<AlertEvent>(std::in_place, std::move(content));
        },
        [&texts](bool connected) {
            log::get(texts.target)->debug(fmt::runtime(texts.status_line), connected);
            return connected ? std::optional<AlertEvent>(AlertConnected{})
                             : std::optional<AlertEvent>(AlertDisconnected{});
        },
        [] { return std::optional<AlertEvent>(); });
    if (event) (void)co_await tx.send(std::move(*event));
    else co_await answer_ping();
}

rt::Task<void> run_client_loop(const ClientLoopTexts& texts, AlertEventSender& tx, rt::WatchReceiver& shutdown,
                               std::function<rt::Task<Result<void>>()> connect_and_consume,
                               std::chrono::steady_clock::duration pause) {
    auto logger = log::get(texts.target);
    for (;;) {
        if (shutdown.borrow()) {
            logger->info(texts.stop_line);
            co_return;
        }
        Result<void> ended = co_await connect_and_consume();
        if (ended) co_return;
        // Cancelled (the client was replaced) while it connected or logged
        // in, where the stop flag is not watched: the wait it was in ended
        // with an error of its own ("Operation canceled" from the WebSocket
        // connect), which is no failure of the feed. The client ends by the
        // cancellation, without a line and without an event.
        if (const auto cs = co_await boost::asio::this_coro::cancellation_state;
            cs.cancelled() != boost::asio::cancellation_type::none)
            throw boost::system::system_error(boost::asio::error::operation_aborted);
        // The error text can quote what the server sent (a reply line, a close reason).
        logger->error(fmt::runtime(texts.error_format), log::clip_payload(ended.error()));
        AlertEvent event{AlertDisconnected{}};
        (void)co_await tx.send(std::move(event));

        auto pause_task = rt::sleep(pause);
        auto flag_task = shutdown.changed();
        auto first = co_await rt::first_of(std::move(pause_task), std::move(flag_task), rt::Order::Random);
        if (first.index() == 0) {
            logger->info(texts.reconnect_line);
            continue;
        }
        if (shutdown.borrow()) co_return;
        if (!std::get<1>(first)) {
            // The flag's sender is gone while the flag is false: nothing can
            // stop the client any more, so keep the full pause and go on.
            co_await rt::sleep(pause);
            logger->info(texts.reconnect_line);
        }
    }
}

}  // namespace tallyvane
