#include "ui/assets/app_icon.hpp"

#include <cmath>

namespace tallyvane::ui {

Icon draw_app_icon(int size) {
    const int n = size;
    Icon icon;
    icon.width = n;
    icon.height = n;
    icon.rgba.resize(static_cast<std::size_t>(n) * n * 4);
    // The badge fills the square but for half a pixel; the ring is a
    // sixteenth of the size wide (2 pixels at 32).
    const double c = n / 2.0, outer = n / 2.0 - 0.5, ring = n / 16.0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // 4 x 4 supersampling for the coverage of disc and ring.
            int disc = 0, edge = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    double dx = x + (sx + 0.5) / 4 - c, dy = y + (sy + 0.5) / 4 - c;
                    double d = std::sqrt(dx * dx + dy * dy);
                    if (d <= outer - ring) ++disc;
                    else if (d <= outer) ++edge;
                }
            std::uint8_t* p = &icon.rgba[(static_cast<std::size_t>(y) * n + x) * 4];
            int covered = disc + edge;
            if (covered == 0) continue;
            // Colour: mix of disc and ring by their share of the covered samples.
            auto mix = [&](int a, int b) { return static_cast<std::uint8_t>((a * disc + b * edge) / covered); };
            p[0] = mix(0x1a, 0x3b);
            p[1] = mix(0x1a, 0x82);
            p[2] = mix(0x2e, 0xf6);
            p[3] = static_cast<std::uint8_t>(255 * covered / 16);
        }
    }
    return icon;
}

}  // namespace tallyvane::ui
