// The program's icon: one drawing, made at any size. The window takes it at
// 32 x 32 pixels as its default icon; the build draws the same picture at the
// sizes of the desktop's launcher and task bar (tools/asset_gen.cpp), so all
// of them show one icon.
#pragma once

#include <cstdint>
#include <vector>

namespace tallyvane::ui {

// RGBA, 8 bits a channel, rows from the top.
struct Icon {
    std::vector<std::uint8_t> rgba;
    int width = 0;
    int height = 0;
};

// The icon drawn size x size pixels: a circular badge, a disc in the page's
// primary background colour (#1a1a2e) with a thin accent ring (#3b82f6), on
// a transparent ground; the edges are anti-aliased by coverage.
Icon draw_app_icon(int size);

}  // namespace tallyvane::ui
