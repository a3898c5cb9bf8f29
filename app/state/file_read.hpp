// Reading one of the program's own files ("settings.json", "alert_cache.json")
// whole, whatever stands at its path: a FIFO or a device there must neither
// block the start nor fill the memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tallyvane {

struct FileRead {
    enum class Status { Read, Missing, Failed };
    Status status = Status::Failed;
    std::string bytes;  // Read: the whole content
    unsigned mode = 0;  // Read: the file's permission bits
    std::string error;  // Missing, Failed: what went wrong, as the system says it
};

// The whole content of the regular file at path (a symbolic link is
// followed). The file is opened without waiting (O_NONBLOCK, cleared once the
// descriptor is known to be a regular file) and checked on the opened
// descriptor, so nothing else is ever read from. Missing only when nothing is
// at path (ENOENT); Failed with the system's text ("Permission denied (os
// error 13)", "Is a directory (os error 21)"), "not a regular file" for a
// FIFO, device or socket, and "File too large (os error 27)" when the file
// holds more than max_bytes.
FileRead read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// read_regular_file, and a content that is not UTF-8 Failed with "stream did
// not contain valid UTF-8": the program's JSON files are text.
FileRead read_text_file(const std::filesystem::path& path, std::size_t max_bytes);

// The system's description of an error number and the number itself:
// "Permission denied (os error 13)".
std::string os_error_text(int err);

}  // namespace tallyvane
