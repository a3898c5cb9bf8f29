#include "core/consumer.hpp"

#include "core/log.hpp"
#include "core/log_text.hpp"

namespace tallyvane {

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
