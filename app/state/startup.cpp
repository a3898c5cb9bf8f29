#include "app/state/startup.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/feeds/alert_cache.hpp"
#include "app/feeds/alert_feed.hpp"
#include "app/state/app_state.hpp"
#include "app/state/atomic_file.hpp"
#include "app/settings/secret_store.hpp"
#include "app/settings/server_addresses.hpp"
#include "app/settings/settings.hpp"
#include "app/feeds/ws_feeds.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/version.hpp"

namespace tallyvane {
namespace {

// The alert, pattern and news feed tasks, in this order, each with its own
// clones of the shared handles; the addresses carry no key (the tasks append
// it before each connection).
void start_feeds(host::AppHandle& app, const AppState& state, AppStateReceivers receivers,
                 const RuntimeSettings& settings, const AlertFeedOptions& alert_feed) {
    auto logger = log::get(log::kGuiTarget);
    auto emitter = std::make_shared<host::AppHandle>(app);
    const std::string base = settings.api_url_or_default();

    AlertFeedContext context{emitter, state.alerts, state.settings, state.cache_notify, state.alert_status, alert_feed};
    ReconnectConfig first{derive_ws_url(base, kAlertFeedPath), settings.api_key, settings.protocol, settings.quic_url};
    rt::spawn(rt::feed_executor(),
              start_consumer(std::move(context), std::move(first), std::move(receivers.reconnect_rx)));

    std::string pattern_url = derive_ws_url(base, kPatternFeedPath);
    logger->info("Starting pattern WebSocket consumer: {}", log::url_for_log(pattern_url));
    rt::spawn(start_pattern_consumer(emitter, std::move(pattern_url), settings.api_key, state.pattern_status,
                                     std::move(receivers.pattern_reconnect_rx)));

    std::string news_url = derive_ws_url(base, kNewsFeedPath);
    logger->info("Starting news WebSocket consumer: {}", log::url_for_log(news_url));
    rt::spawn(start_news_consumer(emitter, std::move(news_url), settings.api_key, state.news_status,
                                  std::move(receivers.news_reconnect_rx)));
}

}  // namespace

void setup_closure(host::AppHandle& app, const AlertFeedOptions& alert_feed) {
    auto logger = log::get(log::kGuiTarget);
    // Temporary files of writes that an earlier run was killed in go first.
    const std::filesystem::path cache_path = alert_cache_path();
    // They lie beside the file or, for a link, beside the file it leads to.
    for (const auto& file : {std::optional(cache_path), RuntimeSettings::settings_path()}) {
        if (!file) continue;
        remove_unfinished_replacements(*file);
        if (auto written = through_links(*file); written && *written != *file) remove_unfinished_replacements(*written);
    }

    std::optional<RuntimeSettings> loaded = RuntimeSettings::load();
    if (!loaded) {
        logger->info("No saved settings found, using built-in defaults. Configure WebSocket URL in Settings.");
    } else {
        const auto path = RuntimeSettings::settings_path();
        logger->info("Loaded saved settings from {}", path ? "Some(" + debug_quoted(*path) + ")" : "None");
    }
    RuntimeSettings settings = loaded ? std::move(*loaded) : RuntimeSettings::built_in();
    // The key never lived in the file: without one (removed to start afresh,
    // or unusable after a slip of a hand edit), the stored key still serves.
    if (!loaded) settings.api_key = keyring_get();
    // No log line shows the key, also where a server's words bring it back.
    hide_api_key_in_log(settings.api_key);

    // The three reconfiguration channels, the alert list read from the cache,
    // the wake-up signal, the three flags and the settings lock.
    auto [state, receivers] = make_app_state(settings, load_alert_cache(cache_path), cache_path);
    auto shared = std::make_shared<AppState>(std::move(state));
    app.manage(shared);

    if (auto window = app.window("main")) (void)window->set_title(std::string("quillmere Redeziv v") + kVersionText);
    // No more alert events wait for the page than it holds (the alert feed
    // keeps this up to date with the setting).
    app.limit_waiting("new-alert", page_alert_capacity(settings.max_alerts));

    // The background tasks; nothing waits for them or keeps a handle. The
    // cache writer copies and encodes rows on the alert feed's thread, which
    // makes and frees rows all the time. On the mostly idle shared pool each
    // write would fall to another worker, and the allocator kept touching
    // fresh memory in every worker: the process grew for as long as it ran.
    rt::spawn(rt::feed_executor(), start_cache_writer(cache_path, shared->alerts, shared->cache_notify));
    start_feeds(app, *shared, std::move(receivers), settings, alert_feed);
}

}  // namespace tallyvane
