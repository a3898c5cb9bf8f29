// The state shared by the command handlers and the background tasks, and the
// reconfiguration messages sent to the three feed tasks.
#pragma once

#include <deque>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/settings/settings.hpp"
#include "core/runtime.hpp"
#include "types/alert_row.hpp"

namespace tallyvane {

// Connection configuration of the alert feed.
struct ReconnectConfig {
    std::string ws_url;  // alert feed WebSocket URL, without the key
    std::optional<std::string> api_key;
    std::string protocol;  // "quic" selects the QUIC client
    std::string quic_url;
};

// Connection configuration of the pattern feed or the news feed.
struct WsReconnectConfig {
    std::string url;  // feed WebSocket URL, without the key
    std::optional<std::string> api_key;
};

// The held alert list, oldest row first, newest at the end. It is a deque of
// rows, so dropping the oldest row when the list is full costs no shift of
// the rest, that also counts how often it was emptied by clear(): the
// cache writer compares the count taken with its copy against the count at
// the moment it would replace the file, and drops a copy made before a
// clear, so cleared rows never come back through a late write.
class AlertList : public std::deque<AlertRow> {
public:
    AlertList() = default;
    explicit AlertList(std::vector<AlertRow> rows)
        : std::deque<AlertRow>(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end())) {}

    // Empties the list and counts the clear.
    void clear() noexcept {
        std::deque<AlertRow>::clear();
        ++clear_count_;
    }
    std::uint64_t clear_count() const noexcept { return clear_count_; }

private:
    std::uint64_t clear_count_ = 0;
};

using SharedAlertList = std::shared_ptr<rt::AsyncMutex<AlertList>>;
using SharedFlag = std::shared_ptr<rt::AsyncMutex<bool>>;
using SharedSettings = std::shared_ptr<rt::AsyncRwLock<RuntimeSettings>>;

// Built once by the start-up step and never replaced; the tasks get clones of
// the shared handles they need.
struct AppState {
    SharedAlertList alerts;     // oldest first
    SharedFlag alert_status;    // false at start
    SharedFlag pattern_status;  // false at start
    SharedFlag news_status;     // false at start
    SharedSettings settings;
    rt::Sender<ReconnectConfig> reconnect_tx;            // capacity 1
    rt::Sender<WsReconnectConfig> pattern_reconnect_tx;  // capacity 1
    rt::Sender<WsReconnectConfig> news_reconnect_tx;     // capacity 1
    std::shared_ptr<rt::Notify> cache_notify;            // wakes the cache writer
    std::filesystem::path cache_path;                    // "alert_cache.json"
    // Held by update_settings from reading the held record to handing the
    // feeds their configurations, so that overlapping saves of the page run
    // one after another and the held record and the file end with the last
    // one. The secret store's writes of the key are handed over, in the same
    // order, before it is released, and done behind it: a store that asks
    // the user to unlock it holds no later save.
    std::shared_ptr<rt::AsyncMutex<std::monostate>> settings_update;
};

// Capacity of each reconfiguration channel.
inline constexpr std::size_t kReconnectChannelCapacity = 1;

// The receiving sides of the three reconfiguration channels, for the feed tasks.
struct AppStateReceivers {
    rt::Receiver<ReconnectConfig> reconnect_rx;
    rt::Receiver<WsReconnectConfig> pattern_reconnect_rx;
    rt::Receiver<WsReconnectConfig> news_reconnect_rx;
};

// Builds the state from the loaded settings and cached rows (oldest first):
// new flags (false), new channels of capacity 1, a notification with no
// pending signal. Returns the state with the channels' receiving sides.
std::pair<AppState, AppStateReceivers> make_app_state(RuntimeSettings settings, std::vector<AlertRow> cached_rows,
                                                      std::filesystem::path cache_path);

}  // namespace tallyvane
