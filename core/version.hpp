#pragma once

namespace tallyvane {

// Build version shown in the window title and answered by get_version.
inline constexpr const char* kVersionText = "0.9.139 (35d06695)";

}  // namespace tallyvane
