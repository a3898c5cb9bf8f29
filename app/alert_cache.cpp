/*
 * Keeps the newest alerts in a JSON file beside the settings file and reads them back at start.
 * Loading reads the whole file, requires valid UTF-8, parses a list of AlertRow and reverses it
 * into list order. Writing runs in start_cache_writer's loop: after each notification and a delay
 * it copies at most kAlertCacheRows of the newest rows under the list lock and prepares a
 * temporary file outside it. The rename then happens under the lock again, only if no clear
 * happened in between, which is judged by comparing the list's clear_count before and after.
 */
#include "app/alert_cache.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/atomic_file.hpp"
#include "app/settings.hpp"
#include "core/log.hpp"
#include "types/json_record.hpp"
#include "types/utf8.hpp"

namespace tallyvane {
namespace {

constexpr const char* kCacheFileName = "alert_cache.json";

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

enum class ReadFailure { None, NotFound, Other };

// Reads the whole file; on failure sets error to the system's text.
ReadFailure read_whole_file(const std::filesystem::path& path, std::string& out, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        error = os_error_text(err);
        // A missing file is told apart so that the caller can treat an absent cache, as on a first
        // run, as empty without a warning.
        return err == ENOENT ? ReadFailure::NotFound : ReadFailure::Other;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried and is not an error.
            if (errno == EINTR) continue;
            error = os_error_text(errno);
            ::close(fd);
            return ReadFailure::Other;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // The check runs once on the whole text, so a multi-byte character split across two 64 KiB
    // reads is not misjudged.
    if (!utf8::valid(out)) {
        error = "stream did not contain valid UTF-8";
        return ReadFailure::Other;
    }
    return ReadFailure::None;
}

}  // namespace

std::string debug_quoted(const std::filesystem::path& path) { return json::debug_quoted(path.native()); }

std::filesystem::path alert_cache_path() {
    // Without a settings path the bare name is used, which resolves against the working directory.
    if (auto settings = RuntimeSettings::settings_path()) return settings->parent_path() / kCacheFileName;
    return kCacheFileName;
}

std::vector<AlertRow> load_alert_cache(const std::filesystem::path& path) {
    auto logger = log::get(log::kGuiTarget);
    std::string text, error;
    switch (read_whole_file(path, text, error)) {
        case ReadFailure::NotFound:
            return {};
        case ReadFailure::Other:
            logger->warn("Failed to read alert cache {}: {}", debug_quoted(path), error);
            return {};
        case ReadFailure::None:
            break;
    }
    auto rows = json::from_text<std::vector<AlertRow>>(text);
    if (!rows) {
        logger->warn("Corrupt alert cache at {}: {}", debug_quoted(path), rows.error());
        return {};
    }
    logger->info("Loaded {} cached alerts from {}", rows->size(), debug_quoted(path));
    // The file holds rows newest first, the order write_alert_cache copies them in by walking
    // rbegin. For example, list [a,b,c] with c newest is written as [c,b,a] and loaded back as
    // [a,b,c].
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
        // The count is taken under the same lock as the copy, so a later mismatch means the list
        // was cleared after this copy.
        clears = list->clear_count();
    }
    // The JSON writer has no failure case for alert rows.
    const std::string text = json::to_text(newest_first);
    // The file is written and flushed without holding the list lock, so disk work does not hold up
    // others waiting for the list.
    auto pending = prepare_file_replacement(path, text);
    if (!pending) {
        log::get(log::kGuiTarget)->warn("Failed to write alert cache: {}", pending.error());
        co_return;
    }
    Result<void> written;
    {
        // The rename happens under the list lock, which clearing the list and
        // deleting the file also hold: a clear either follows the rename
        // (and deletes the new file) or is seen here.
        auto list = co_await alerts->lock();
        if (list->clear_count() != clears) co_return;  // stale copy: dropped with its temporary file
        written = pending->commit();
    }
    if (!written) log::get(log::kGuiTarget)->warn("Failed to write alert cache: {}", written.error());
}

rt::Task<void> start_cache_writer(std::filesystem::path path, SharedAlertList alerts,
                                  std::shared_ptr<rt::Notify> notify, CacheWriterOptions options) {
    for (;;) {
        // Changes made during the sleep are included in the write that follows, because the rows
        // are copied only when write_alert_cache runs.
        co_await notify->notified();
        co_await rt::sleep(options.delay);
        co_await write_alert_cache(path, alerts);
    }
}

}  // namespace tallyvane
