#pragma once

#include <filesystem>
#include <string_view>

#include "types/result.hpp"

namespace tallyvane {

// Replaces the file at path with contents as one step: the bytes go to a
// temporary file in the same directory, are flushed to disk, and the
// temporary file is then renamed over path. A failure at any point leaves the
// old file as it was and removes the temporary file. The error text is the
// system's description of what failed and its number, for example
// "Permission denied (os error 13)".
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace tallyvane
