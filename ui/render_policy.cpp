/*
 * Looks in /dev/dri for a GPU render node and, without one, sets WebKit's acceleration policy to
 * NEVER and puts two variables into the environment that turn off the DMA-BUF renderer and GDK's
 * GL. The added flags in render_variables carry the only state: remove_render_environment unsets a
 * variable in a launched program's context only when this process set it and it still holds that
 * value.
 */
#include "ui/render_policy.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "core/child_env.hpp"

namespace tallyvane {

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
    std::error_code ec;
    // A missing or unreadable directory ends the loop through ec, giving false.
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (std::string_view(name).starts_with("renderD")) return true;
    }
    return false;
}

bool machine_has_gpu_render_node() {
    // Read once per process; later calls reuse the first answer.
    static const bool render_node = has_gpu_render_node();
    return render_node;
}

void apply_acceleration_policy(WebKitSettings* settings) {
    if (!machine_has_gpu_render_node()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

namespace {

struct RenderVariable {
    const char* name;
    const char* value;
    std::atomic<bool> added{false};  // set by this process, not by the user
};

RenderVariable render_variables[] = {
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    {"GDK_GL", "disable"},
};

}  // namespace

void apply_render_environment(bool render_node) {
    if (render_node) return;
    for (auto& v : render_variables) {
        // A variable the user already set keeps its value and is never marked added.
        if (std::getenv(v.name) != nullptr) continue;
        g_setenv(v.name, v.value, TRUE);
        v.added = true;
        note_own_variable(v.name, v.value);
    }
}

void remove_render_environment(GAppLaunchContext* context) {
    for (const auto& v : render_variables) {
        // Still the value this process set (the environment has not been
        // given another since).
        const char* now = std::getenv(v.name);
        if (v.added && now != nullptr && std::strcmp(now, v.value) == 0) g_app_launch_context_unsetenv(context, v.name);
    }
}

}  // namespace tallyvane
