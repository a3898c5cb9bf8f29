#include "core/consumer.hpp"

#include <fmt/format.h>

#include "core/log.hpp"

namespace tallyvane {

rt::Task<void> run_consumer_loop(const ConsumerLoopTexts& texts, const std::function<rt::Task<Result<void>>()>& connect,
                                 rt::Sender<AlertEvent>& tx, rt::WatchReceiver& shutdown,
                                 std::chrono::steady_clock::duration pause) {
    auto logger = log::get(texts.target);
    for (;;) {
        if (shutdown.borrow()) {
            logger->info("{}", texts.stop_line);
            co_return;
        }
        auto result = co_await connect();
        if (result) co_return;
        logger->error(fmt::runtime(texts.error_format), result.error());
        // Built before the co_await: temporaries inside an awaited
        // expression are destroyed twice by this compiler.
        AlertEvent event{AlertEvent::Disconnected{}};
        (void)co_await tx.send(std::move(event));

        auto raced = co_await rt::first_of(rt::sleep(pause), shutdown.changed(), rt::Order::Random);
        if (raced.index() == 1) {
            if (shutdown.borrow()) co_return;
            if (std::get<1>(raced)) continue;  // set to false: next pass at once
            // The sender is gone and the flag stays false: keep the pause.
            co_await rt::sleep(pause);
        }
        logger->info("{}", texts.reconnect_line);
    }
}

}  // namespace tallyvane
