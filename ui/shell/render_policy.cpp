/*
 * Picks software rendering when the machine has no GPU render node: it scans a DRI directory for a
 * renderD* entry, caches the answer per process, then disables WebKit hardware acceleration and
 * sets rendering environment variables.
 */
#include "ui/shell/render_policy.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "core/child_env.hpp"

namespace tallyvane {

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
    std::error_code ec;
    // An error opening or advancing the directory ends the scan and counts as no render node.
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (std::string_view(name).starts_with("renderD")) return true;
    }
    return false;
}

bool machine_has_gpu_render_node() {
    static const bool render_node = has_gpu_render_node();
    return render_node;
}

void apply_acceleration_policy(WebKitSettings* settings) {
    if (!machine_has_gpu_render_node())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

namespace {

struct RenderVariable {
    const char* name;
    const char* value;
};

constexpr RenderVariable render_variables[] = {
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    {"GDK_GL", "disable"},
};

}  // namespace

void apply_render_environment(bool render_node) {
    if (render_node) return;
    for (const auto& v : render_variables) {
        // A variable already set in the environment is left alone; only values set here are
        // recorded through note_own_variable.
        if (std::getenv(v.name) != nullptr) continue;
        g_setenv(v.name, v.value, TRUE);
        note_own_variable(v.name, v.value);
    }
}

}  // namespace tallyvane
