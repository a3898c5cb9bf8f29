// How the web views draw on this machine.
//
//   has_gpu_render_node("/dev/dri"): a GPU render node (renderD*) is there.
//   apply_acceleration_policy(settings): sets WebKit's hardware acceleration
//     policy NEVER when the machine has no render node (compositing would
//     then run through software GL, which costs the web process far more than
//     painting directly); with a render node WebKit's own default stays.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace tallyvane {

bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

void apply_acceleration_policy(WebKitSettings* settings);

}  // namespace tallyvane
