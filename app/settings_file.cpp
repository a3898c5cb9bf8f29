// Loading and saving "settings.json", and the move of a key found in an
// older file into the secret store.
#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/alert_cache.hpp"
#include "app/atomic_file.hpp"
#include "app/secret_store.hpp"
#include "app/settings.hpp"
#include "core/log.hpp"
#include "types/utf8.hpp"

namespace tallyvane {
namespace {

// The whole file, or none when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

std::optional<RuntimeSettings> RuntimeSettings::load() {
    const auto path = settings_path();
    if (!path) return std::nullopt;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return std::nullopt;
    auto text = read_whole_file(*path);
    if (!text || !utf8::valid(*text)) return std::nullopt;
    auto parsed = from_json_text(*text);
    if (!parsed) return std::nullopt;
    RuntimeSettings settings = std::move(parsed).value();
    settings.migrate();

    // A key in the file comes from an older version: it moves into the
    // secret store and the file is rewritten without it. When the store
    // refuses it, the key stays in the file and serves this run, so that the
    // only copy of it is not lost.
    std::optional<std::string> legacy_key = std::move(settings.api_key);
    settings.api_key.reset();
    if (legacy_key && !legacy_key->empty()) {
        if (auto stored = keyring_store(*legacy_key); !stored) {
            log::get(log::kGuiTarget)
                ->warn("Failed to move the API key from the settings file into the keyring, keeping it in the file: {}",
                       stored.error());
            settings.api_key = std::move(legacy_key);
            return settings;
        }
        (void)settings.save();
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
    copy.api_key.reset();
    copy.websocket_url.clear();
    if (auto written = write_file_atomically(*path, copy.to_json_indented()); !written) return written;
    log::get(log::kGuiTarget)->info("Settings saved to {}", debug_quoted(*path));
    return {};
}

}  // namespace tallyvane
