#include "ui/render_policy.hpp"

#include <string_view>
#include <system_error>

namespace tallyvane {

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (std::string_view(name).starts_with("renderD")) return true;
    }
    return false;
}

WebKitHardwareAccelerationPolicy acceleration_policy() {
    static const bool render_node = has_gpu_render_node();
    return render_node ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

}  // namespace tallyvane
