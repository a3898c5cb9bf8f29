/*
 * Builds the shared state and splits each reconfiguration channel: the senders stay in AppState
 * beside new locks around the alert list, the three flags and the settings, and the receivers are
 * returned separately for the feed tasks.
 */
#include "app/state/app_state.hpp"

namespace tallyvane {

std::pair<AppState, AppStateReceivers> make_app_state(RuntimeSettings settings, std::vector<AlertRow> cached_rows,
                                                      std::filesystem::path cache_path) {
    auto [reconnect_tx, reconnect_rx] = rt::make_channel<ReconnectConfig>(kReconnectChannelCapacity);
    auto [pattern_tx, pattern_rx] = rt::make_channel<WsReconnectConfig>(kReconnectChannelCapacity);
    auto [news_tx, news_rx] = rt::make_channel<WsReconnectConfig>(kReconnectChannelCapacity);
    // Brace order must follow AppState's fields: the three false flags are the alert, pattern and
    // news status, and the last empty mutex is settings_update.
    AppState state{
        std::make_shared<rt::AsyncMutex<AlertList>>(AlertList(std::move(cached_rows))),
        std::make_shared<rt::AsyncMutex<bool>>(false),
        std::make_shared<rt::AsyncMutex<bool>>(false),
        std::make_shared<rt::AsyncMutex<bool>>(false),
        std::make_shared<rt::AsyncRwLock<RuntimeSettings>>(std::move(settings)),
        std::move(reconnect_tx),
        std::move(pattern_tx),
        std::move(news_tx),
        std::make_shared<rt::Notify>(),
        std::move(cache_path),
        std::make_shared<rt::AsyncMutex<std::monostate>>(),
    };
    return {std::move(state), AppStateReceivers{std::move(reconnect_rx), std::move(pattern_rx), std::move(news_rx)}};
}

}  // namespace tallyvane
