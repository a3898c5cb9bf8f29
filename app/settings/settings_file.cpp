// Loading and saving "settings.json", and the move of a key found in an
// older file into the secret store.
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

#include "app/feeds/alert_cache.hpp"
#include "app/state/atomic_file.hpp"
#include "app/state/file_read.hpp"
#include "app/settings/secret_store.hpp"
#include "app/settings/settings.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"

namespace tallyvane {
namespace {

// A larger file is refused as unreadable: the settings are a few hundred bytes.
constexpr std::size_t kMaxSettingsBytes = 16u * 1024u * 1024u;

// The settings file that load() found but could not use, for any reason
// (unreadable, too large, not UTF-8, corrupt, often by one typo made by
// hand). It is moved aside to "settings.json.bak" before the first save
// replaces it, so that the save does not silently lose every setting in it.
struct UnusableFile {
    std::mutex mu;
    std::optional<std::filesystem::path> path;
};

UnusableFile& unusable_file() {
    static UnusableFile f;
    return f;
}

void note_unusable(const std::filesystem::path& path) {
    auto& f = unusable_file();
    std::lock_guard lock(f.mu);
    f.path = path;
}

// Moves the file found unusable at path (target: what a write to path
// reaches, the end of its links) to "<path>.bak", replacing an older one,
// before path is first written. A move costs nothing however large the file
// is; only a link into another file system falls back to copying the bytes.
// Nothing is kept when nothing is there any more; a failed move fails the
// save, which would otherwise lose the file.
Result<void> keep_unusable_file(const std::filesystem::path& path, const std::filesystem::path& target) {
    auto& f = unusable_file();
    std::lock_guard lock(f.mu);
    if (!f.path || *f.path != path) return {};
    std::filesystem::path backup = path;
    backup += ".bak";
    if (::rename(target.c_str(), backup.c_str()) != 0 && errno != ENOENT) {
        const int err = errno;
        if (err != EXDEV) return make_error("Could not keep the unreadable settings file: " + os_error_text(err));
        FileRead old = read_regular_file(target, kMaxSettingsBytes);
        if (old.status == FileRead::Status::Failed)
            return make_error("Could not keep the unreadable settings file: " + old.error);
        if (old.status == FileRead::Status::Read) {
            auto kept = write_file_atomically(backup, old.bytes, old.mode);
            if (!kept) return make_error("Could not keep the unreadable settings file: " + kept.error());
        }
    }
    f.path.reset();
    return {};
}

// The key of an older settings file that the secret store refused at load.
// The file is then its only copy, so it stays there, where the next start
// finds it again, until the store takes a key or the user removes it.
struct FileKey {
    std::mutex mu;
    std::optional<std::string> key;
};

FileKey& file_key() {
    static FileKey k;
    return k;
}

// The settings read from the file, or none after the warning that says why
// the file is unusable. A missing file is no warning.
std::optional<RuntimeSettings> read_settings_file(const std::filesystem::path& path) {
    auto logger = log::get(log::kGuiTarget);
    FileRead file = read_text_file(path, kMaxSettingsBytes);
    if (file.status == FileRead::Status::Missing) return std::nullopt;
    if (file.status == FileRead::Status::Failed) {
        logger->warn("Failed to read settings {}: {}", debug_quoted(path), file.error);
        note_unusable(path);
        return std::nullopt;
    }
    auto parsed = RuntimeSettings::from_json_text(file.bytes);
    if (!parsed) {
        // The reader's text can quote the file.
        logger->warn("Corrupt settings at {}: {}", debug_quoted(path), log::clip_payload(parsed.error()));
        note_unusable(path);
        return std::nullopt;
    }
    return std::move(parsed).value();
}

}  // namespace

bool RuntimeSettings::key_left_file() {
    auto& kept = file_key();
    std::lock_guard lock(kept.mu);
    const bool was_kept = kept.key.has_value();
    kept.key.reset();
    return was_kept;
}

bool RuntimeSettings::file_keeps_key(const std::optional<std::string>& key) {
    auto& kept = file_key();
    std::lock_guard lock(kept.mu);
    return kept.key && key == kept.key;
}

std::optional<RuntimeSettings> RuntimeSettings::load() {
    (void)key_left_file();
    const auto path = settings_path();
    if (!path) return std::nullopt;
    auto read = read_settings_file(*path);
    if (!read) return std::nullopt;
    RuntimeSettings settings = std::move(*read);
    settings.migrate();
    settings.bound_integers_for_page();

    // A key in the file comes from an older version: it moves into the
    // secret store and the file is rewritten without it. When the store
    // refuses it, the key stays in the file and serves this run; later saves
    // keep it there until the store takes it (save()), so that the only copy
    // of it is not lost.
    std::optional<std::string> legacy_key = std::move(settings.api_key);
    settings.api_key.reset();
    if (legacy_key && !legacy_key->empty()) {
        if (auto stored = keyring_store(*legacy_key); !stored) {
            log::get(log::kGuiTarget)
                ->warn("Failed to move the API key from the settings file into the keyring, keeping it in the file: {}",
                       log::escape_controls(stored.error()));
            {
                auto& kept = file_key();
                std::lock_guard lock(kept.mu);
                kept.key = legacy_key;
            }
            settings.api_key = std::move(legacy_key);
            return settings;
        }
        if (auto saved = settings.save(); !saved) {
            log::get(log::kGuiTarget)
                ->warn("Moved the API key into the keyring, but the settings file still holds it: {}", saved.error());
        }
    }
    settings.api_key = keyring_get();
    return settings;
}

Result<void> RuntimeSettings::save() const {
    const auto path = settings_path();
    if (!path) return make_error("Could not determine config directory");
    if (path->has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path->parent_path(), ec);
        if (ec) return make_error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    }
    RuntimeSettings copy = *this;
    if (!file_keeps_key(copy.api_key)) copy.api_key.reset();
    copy.websocket_url.clear();
    const std::string text = copy.to_json_indented();
    // A settings file that is a link is written through it: the link stays,
    // and the file it leads to gets the new content (and loses a key that
    // an older version left in it). A link to anything but a regular file
    // fails the save, and nothing is replaced.
    auto target = through_links(*path);
    if (!target) return std::move(target).take_error();
    if (auto kept = keep_unusable_file(*path, *target); !kept) return kept;
    if (auto written = write_file_atomically(*target, text, kOwnFileMode); !written) return written;
    log::get(log::kGuiTarget)->info("Settings saved to {}", debug_quoted(*path));
    return {};
}

}  // namespace tallyvane
