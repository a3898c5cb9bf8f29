// The application context: every build-time constant the window shell needs
// to build the application (names, version, the window "main", the content
// security policy, the embedded page, the default window icon, the package
// information, which of the shell's own operations a page may call, and the
// script that defines the page's global object __HOST__).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/assets/app_icon.hpp"
#include "ui/assets/asset_table.hpp"

namespace tallyvane::ui {

// The application's own origin: the page is served from the "app" scheme.
inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppOrigin = "app://localhost";

// The policy before the script hashes are added to it (75 characters).
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:;";

struct WindowConfig {
    std::string label;
    std::string page;  // key of the page in the asset table, relative to the origin root
    std::string title;
    int width = 0, height = 0;          // inner size, logical pixels
    int min_width = 0, min_height = 0;  // minimum inner size
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool zoom_hotkeys = false;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    bool add_script_hashes_to_policy = true;
    bool freeze_prototype = false;
    bool global_api = true;
    std::optional<std::string> dev_url;  // none: the page always comes from the asset table
    std::vector<std::string> packaging_icons;
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release, build;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// Which of the shell's own operations ("plugin:<plugin>|<operation>") a page
// of the application's own origin in one of the listed windows may call.
struct Permissions {
    std::vector<std::string> windows;
    std::vector<std::string> allowed;
    bool allows(const std::string& window_label, const std::string& operation) const;
};

struct AppContext {
    AppConfig config;
    AssetTable assets;
    Icon default_icon;
    PackageInfo package;
    Permissions permissions;
    std::string global_api_script;

    const WindowConfig* window(const std::string& label) const;
};

AppContext build_app_context();

// Parses "major.minor.patch[-pre][+build]"; nothing when it is not one.
std::optional<SemVer> parse_semver(const std::string& text);

// The page's global API script (defines __HOST__).
const char* host_api_script();

}  // namespace tallyvane::ui
