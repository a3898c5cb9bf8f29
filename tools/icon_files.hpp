// The packaging icons of the program, drawn by the window's own icon drawing
// (ui/assets/app_icon.hpp): one "<size>x<size>.png" per size the build asks for
// (ICON_SIZES in ui/CMakeLists.txt: 32, 128 and 256) and "icon.ico" (those
// pictures in one file).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tallyvane::tools {

// The PNG file of the icon at size x size pixels; throws std::runtime_error
// when it cannot be encoded.
std::string icon_png(int size);

// An ICO file holding the given PNG files (each of the size beside it).
std::string ico_file(const std::vector<std::pair<int, std::string>>& pngs);

// Writes the packaging icons of the given pixel sizes into dir (created when
// missing).
void write_icon_files(const std::string& dir, const std::vector<int>& sizes);

}  // namespace tallyvane::tools
