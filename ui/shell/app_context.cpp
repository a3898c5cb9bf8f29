/*
 * Builds the fixed application context the shell consumes: one window labelled "main", the
 * embedded assets, a package version parsed from the configured text, and the permission lists
 * that gate the shell's own operations. Window lookup and permission checks are linear scans over
 * these short lists.
 */
#include "ui/shell/app_context.hpp"

#include <algorithm>
#include <charconv>

namespace tallyvane::ui {
namespace {

// Only plain digits with no leading zero pass, so "0" is accepted but "01" and "" are not;
// from_chars must consume the whole text and fit in 64 bits, so "1a" fails.
bool parse_number(const std::string& s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace

// Both the window label and the operation must be listed; with the lists built below,
// "plugin:event|listen" from "main" passes and any call from another window fails.
bool Permissions::allows(const std::string& window_label, const std::string& operation) const {
    return std::find(windows.begin(), windows.end(), window_label) != windows.end() &&
           std::find(allowed.begin(), allowed.end(), operation) != allowed.end();
}

const WindowConfig* AppContext::window(const std::string& label) const {
    for (const auto& w : config.windows)
        if (w.label == label) return &w;
    return nullptr;
}

// Build metadata is cut at the first '+' before the pre-release at the first '-', so
// "1.2.3-rc.1+b.5" gives pre-release "rc.1" and build "b.5".
std::optional<SemVer> parse_semver(const std::string& text) {
    SemVer v;
    std::string core = text;
    if (auto plus = core.find('+'); plus != std::string::npos) {
        v.build = core.substr(plus + 1);
        core.resize(plus);
    }
    if (auto dash = core.find('-'); dash != std::string::npos) {
        v.pre_release = core.substr(dash + 1);
        core.resize(dash);
    }
    auto d1 = core.find('.');
    auto d2 = d1 == std::string::npos ? d1 : core.find('.', d1 + 1);
    if (d2 == std::string::npos || core.find('.', d2 + 1) != std::string::npos) return std::nullopt;
    if (!parse_number(core.substr(0, d1), v.major) || !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
        !parse_number(core.substr(d2 + 1), v.patch))
        return std::nullopt;
    return v;
}

AppContext build_app_context() {
    AppConfig config;
    config.product_name = "quillmere Redeziv";
    config.version = "0.9.0";
    config.identifier = "com.quillmere.tallyvane";
    WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = "quillmere Redeziv";
    main.width = 1200;
    main.height = 800;
    main.min_width = 900;
    main.min_height = 400;
    config.windows.push_back(main);
    config.content_security_policy = kContentSecurityPolicy;
    config.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/256x256.png", "icons/icon.ico"};

    AssetTable assets = embedded_assets();

    // If the version text does not parse, the package version falls back to a default SemVer
    // (0.0.0).
    PackageInfo package;
    package.name = config.product_name;
    package.version = parse_semver(config.version).value_or(SemVer{});
    package.package_name = "tallyvane-gui";

    // The page uses only event subscription of the shell's own operations;
    // every other "plugin:" operation is refused.
    Permissions permissions;
    permissions.windows = {"main"};
    permissions.allowed = {"plugin:event|listen", "plugin:event|unlisten"};

    return AppContext{std::move(config),  std::move(assets),      draw_app_icon(32),
                      std::move(package), std::move(permissions), host_api_script()};
}

}  // namespace tallyvane::ui
