// The alert cache "alert_cache.json": the newest alert rows, kept across
// restarts. Read once at start-up; rewritten by the cache writer task about
// 5 seconds after each wake-up.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/state/app_state.hpp"
#include "core/runtime.hpp"
#include "types/alert_row.hpp"

namespace tallyvane {

// Most rows written to the file.
inline constexpr std::size_t kAlertCacheRows = 100;

// "alert_cache.json" beside "settings.json" in the configuration directory
// (RuntimeSettings::settings_path's directory); the relative path
// "alert_cache.json" when there is no home directory.
std::filesystem::path alert_cache_path();

// The cached rows, oldest first. Never fails: a missing file gives an empty
// list silently; an unreadable or corrupt file gives an empty list and a
// WARN line. Logs INFO "Loaded N cached alerts from \"path\"" on success.
std::vector<AlertRow> load_alert_cache(const std::filesystem::path& path);

// Writes the newest kAlertCacheRows rows of the list, newest first, as one
// compact JSON array, replacing the file in one step. The list lock is held
// only to copy the rows and, at the end, to check that the list was not
// cleared since the copy while the new file takes the old one's place; a
// copy made before a clear is dropped (nothing is written). A failed write
// logs WARN "Failed to write alert cache: ...".
rt::Task<void> write_alert_cache(std::filesystem::path path, SharedAlertList alerts);

struct CacheWriterOptions {
    // Pause between a wake-up and the write.
    std::chrono::steady_clock::duration delay = std::chrono::seconds(5);
};

// The cache writer task, for the whole run: wait for a signal (a stored one
// completes the wait at once), sleep options.delay, write the cache, repeat.
// Signals during the sleep or the write merge into one further cycle.
rt::Task<void> start_cache_writer(std::filesystem::path path, SharedAlertList alerts,
                                  std::shared_ptr<rt::Notify> notify, CacheWriterOptions options = {});

// A path in the quoted, escaped form of the log lines: "\"/a/b\"".
std::string debug_quoted(const std::filesystem::path& path);

}  // namespace tallyvane
