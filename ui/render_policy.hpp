// How the web views draw on this machine.
//
//   has_gpu_render_node("/dev/dri"): a GPU render node (renderD*) is there.
//   acceleration_policy(): WebKit's hardware acceleration policy for our web
//     views: NEVER when the machine has no render node (compositing would
//     then run through software GL, which costs the web process far more than
//     painting directly), WebKit's own default (ON_DEMAND) otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace tallyvane {

bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

WebKitHardwareAccelerationPolicy acceleration_policy();

}  // namespace tallyvane
