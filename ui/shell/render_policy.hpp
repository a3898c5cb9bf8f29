// How the web views draw on this machine.
//
//   has_gpu_render_node("/dev/dri"): a GPU render node (renderD*) is there.
//   apply_acceleration_policy(settings): sets WebKit's hardware acceleration
//     policy NEVER when the machine has no render node (compositing would
//     then run through software GL, which costs the web process far more than
//     painting directly); with a render node WebKit's own default stays.
//   apply_render_environment(render_node): to be called before GTK starts,
//     while no other thread reads the environment. Without a render node it
//     sets WEBKIT_DISABLE_DMABUF_RENDERER=1 and GDK_GL=disable, leaving any
//     value the user set: the views draw without GL there anyway, and
//     otherwise GTK's GL probe and WebKit's buffer renderer load and set up
//     Mesa's software GL before the web process is started, which puts that
//     work in front of everything the web process does at start. With a
//     render node nothing is set.
//     The variables set are noted as this process's own (core/child_env.hpp),
//     so a program this one starts (the browser) does not inherit them; a
//     value the user set stays.
//   machine_has_gpu_render_node(): has_gpu_render_node() of /dev/dri, looked
//     up once per process.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace tallyvane {

bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

bool machine_has_gpu_render_node();

void apply_acceleration_policy(WebKitSettings* settings);

void apply_render_environment(bool render_node);

}  // namespace tallyvane
