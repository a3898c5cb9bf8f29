#include "app/feeds/alert_cache.hpp"

#include <algorithm>

#include "app/state/atomic_file.hpp"
#include "app/state/file_read.hpp"
#include "app/settings/settings.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "types/json.hpp"

namespace tallyvane {
namespace {

constexpr const char* kCacheFileName = "alert_cache.json";
// A larger file is refused as unreadable: the cache holds 100 rows.
constexpr std::size_t kMaxCacheBytes = 256u * 1024u * 1024u;

// The cache's file work has a blocking lane of its own: no number of other
// blocking jobs (server calls, secret-store round trips) delays a flush.
rt::BlockingLane& cache_file_lane() {
    static rt::BlockingLane* lane = new rt::BlockingLane(1, "tv-cache");
    return *lane;
}

}  // namespace

std::string debug_quoted(const std::filesystem::path& path) { return json::debug_quoted(path.native()); }

std::filesystem::path alert_cache_path() {
    if (auto settings = RuntimeSettings::settings_path()) return settings->parent_path() / kCacheFileName;
    return kCacheFileName;
}

std::vector<AlertRow> load_alert_cache(const std::filesystem::path& path) {
    auto logger = log::get(log::kGuiTarget);
    FileRead file = read_text_file(path, kMaxCacheBytes);
    if (file.status == FileRead::Status::Missing) return {};
    if (file.status == FileRead::Status::Failed) {
        logger->warn("Failed to read alert cache {}: {}", debug_quoted(path), file.error);
        return {};
    }
    auto rows = json::from_text<std::vector<AlertRow>>(file.bytes);
    if (!rows) {
        // The reader's text can quote the file.
        logger->warn("Corrupt alert cache at {}: {}", debug_quoted(path), log::clip_payload(rows.error()));
        return {};
    }
    logger->info("Loaded {} cached alerts from {}", rows->size(), debug_quoted(path));
    std::reverse(rows->begin(), rows->end());
    return std::move(rows).value();
}

rt::Task<void> write_alert_cache(std::filesystem::path path, SharedAlertList alerts) {
    std::vector<AlertRow> newest_first;
    std::uint64_t clears;
    {
        auto list = co_await alerts->lock();
        const size_t n = std::min(list->size(), kAlertCacheRows);
        newest_first.reserve(n);
        for (auto it = list->rbegin(); it != list->rbegin() + static_cast<std::ptrdiff_t>(n); ++it)
            newest_first.push_back(*it);
        clears = list->clear_count();
    }
    // The JSON writer has no failure case for alert rows.
    std::string text = json::to_text(newest_first);
    // The file work runs on a blocking lane: a slow disk can hold a flush
    // for long, and the writer shares its thread with the alert feed.
    auto prepare = [path = std::move(path), text = std::move(text)]() -> Result<PendingReplacement> {
        // A cache that is a link is written through it, like the settings.
        auto target = through_links(path);
        if (!target) return std::move(target).take_error();
        return prepare_file_replacement(*target, text, kOwnFileMode);
    };
    auto pending = co_await rt::run_blocking(cache_file_lane(), std::move(prepare));
    if (!pending) {
        log::get(log::kGuiTarget)->warn("Failed to write alert cache: {}", pending.error());
        co_return;
    }
    Result<void> written;
    {
        // The rename happens under the list lock, which clearing the list and
        // deleting the file also hold: a clear either follows the rename
        // (and deletes the new file) or is seen here. A copy made before a
        // clear is stale: it is dropped with its temporary file.
        auto list = co_await alerts->lock();
        auto finish = [replacement = std::move(*pending),
                       current = list->clear_count() == clears]() mutable -> Result<void> {
            if (!current) {
                PendingReplacement dropped = std::move(replacement);
                return {};
            }
            return replacement.commit();
        };
        written = co_await rt::run_blocking(cache_file_lane(), std::move(finish));
    }
    if (!written) log::get(log::kGuiTarget)->warn("Failed to write alert cache: {}", written.error());
}

rt::Task<void> start_cache_writer(std::filesystem::path path, SharedAlertList alerts,
                                  std::shared_ptr<rt::Notify> notify, CacheWriterOptions options) {
    for (;;) {
        co_await notify->notified();
        co_await rt::sleep(options.delay);
        co_await write_alert_cache(path, alerts);
    }
}

}  // namespace tallyvane
