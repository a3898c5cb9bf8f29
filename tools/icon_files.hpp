// The packaging icons of the program, drawn by the window's own icon drawing
// (ui/app_icon.hpp): "icons/32x32.png", "icons/128x128.png",
// "icons/256x256.png" and "icons/icon.ico" (the three pictures in one file).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tallyvane::tools {

// The pixel sizes of the packaging icons.
inline constexpr int kIconSizes[] = {32, 128, 256};

// The PNG file of the icon at size x size pixels; throws std::runtime_error
// when it cannot be encoded.
std::string icon_png(int size);

// An ICO file holding the given PNG files (each of the size beside it).
std::string ico_file(const std::vector<std::pair<int, std::string>>& pngs);

// Writes the four packaging icons into dir (created when missing).
void write_icon_files(const std::string& dir);

}  // namespace tallyvane::tools
