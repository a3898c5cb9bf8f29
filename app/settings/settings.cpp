/*
 * Implements the settings record's logic that does not touch the file: the built-in defaults, the
 * API base URL fallback, locating "settings.json", turning an older websocket_url into api_url,
 * and clamping integers to what the page's doubles carry exactly. settings_path takes the home
 * directory from $HOME first and from the user database only when $HOME is unset or empty.
 */
#include "app/settings/settings.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "app/settings/server_addresses.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"

namespace tallyvane {
namespace {

// The home directory from the user database entry of the current user.
std::optional<std::filesystem::path> home_from_user_database() {
    // sysconf returns -1 when the system sets no limit, hence the 4096-byte fallback.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 4096);
    for (;;) {
        struct passwd pw {};
        struct passwd* result = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result);
        // ERANGE means the buffer was too small: it doubles and retries while under 1 MiB; an
        // ERANGE at 1 MiB or more falls through to the rc check and yields none.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // A missing entry, a null home or an empty home all count as no home directory.
        if (rc != 0 || !result || !pw.pw_dir || !*pw.pw_dir) return std::nullopt;
        return std::filesystem::path(pw.pw_dir);
    }
}

std::optional<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home);
    return home_from_user_database();
}

}  // namespace

std::string default_float_color_scheme() { return "green-cyan-red"; }
std::string default_volume_color_scheme() { return "orange-magenta"; }
std::string default_alert_sound() { return "beep"; }
std::string default_protocol() { return "ws"; }
std::string default_quic_url() { return built_in_quic_url(); }

std::string RuntimeSettings::api_url_or_default() const { return api_url ? *api_url : built_in_api_url(); }

std::optional<std::filesystem::path> RuntimeSettings::settings_path() {
    const auto home = home_dir();
    if (!home) return std::nullopt;
    std::filesystem::path config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME such as "cfg" is ignored, as the XDG base directory rules
    // require, and ~/.config is used instead.
    if (xdg && xdg[0] == '/') config = xdg;
    else config = *home / ".config";
    return config / "tallyvane-gui" / "settings.json";
}

void RuntimeSettings::migrate() {
    // An existing api_url wins, so once a migrated record has been saved this does nothing on
    // later loads.
    if (api_url || websocket_url.empty()) return;
    static constexpr std::string_view kSuffix = "/api/ws/alerts";
    std::string_view rest = websocket_url;
    while (rest.size() >= kSuffix.size() && rest.substr(rest.size() - kSuffix.size()) == kSuffix)
        rest.remove_suffix(kSuffix.size());
    std::string url = replace_all(rest, "ws://", "http://");
    url = replace_all(url, "wss://", "https://");
    // An old address may carry the key as a query parameter or a password:
    // keep them out of the log.
    log::get(log::kGuiTarget)->info("Migrating legacy websocket_url to api_url: {}", log::url_for_log(url));
    api_url = std::move(url);
}

void RuntimeSettings::bound_integers_for_page() {
    // max_alerts is unsigned, so only the upper bound is needed.
    max_alerts = std::min<std::uint64_t>(max_alerts, kPageIntegerMax);
    // The three signed integers get the symmetric range, so a file value of -2^60 becomes -(2^53 -
    // 1).
    for (std::int64_t* n : {&max_float_filter, &startup_alerts_limit, &startup_news_limit})
        *n = std::clamp<std::int64_t>(*n, -kPageIntegerMax, kPageIntegerMax);
}

}  // namespace tallyvane
