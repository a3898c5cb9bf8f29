#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "types/result.hpp"

namespace tallyvane {

// Permission bits of the files the program writes of its own (the settings,
// the alert cache): readable and writable by the user alone, whatever was
// there before.
inline constexpr unsigned kOwnFileMode = 0600;

// Replaces the file at path with contents as one step: the bytes go to a
// temporary file in the same directory, are flushed to disk, and the
// temporary file is then renamed over path. A failure at any point leaves the
// old file as it was and removes the temporary file. The error text is the
// system's description of what failed and its number, for example
// "Permission denied (os error 13)".
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents);
// The same with the given permission bits, for a copy that must be no more
// open than what it copies.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents, unsigned mode);

// The file that a write to path reaches: path itself, or, when path is a
// symbolic link, the end of its chain of links (relative links resolved
// against the directory of the link; a link to a missing file gives that
// file). Replacing the result keeps the links in place. Fails with the
// system's text for a loop of links, and with "Not writing through the link
// to \"<end>\": not a regular file" when the links lead to something that is
// there but is not a regular file (a device, a FIFO, a directory, a socket):
// a write would put a regular file in its place.
Result<std::filesystem::path> through_links(const std::filesystem::path& path);

// Removes what replacements of path left behind when an earlier run was
// killed between writing their temporary file and renaming it: the regular
// files named ".<file name>.tmp-XXXXXX" beside path. Errors are ignored.
void remove_unfinished_replacements(const std::filesystem::path& path);

// The same replacement in two steps, for a caller that must decide at the
// last moment whether it still wants it: prepare_file_replacement writes and
// flushes the temporary file; commit() renames it over the target. Dropping
// the object without a successful commit removes the temporary file and
// leaves the target as it was.
class PendingReplacement {
public:
    PendingReplacement(PendingReplacement&& o) noexcept;
    PendingReplacement& operator=(PendingReplacement&& o) noexcept;
    PendingReplacement(const PendingReplacement&) = delete;
    PendingReplacement& operator=(const PendingReplacement&) = delete;
    ~PendingReplacement();

    Result<void> commit();

private:
    friend Result<PendingReplacement> prepare_file_replacement(const std::filesystem::path&, std::string_view,
                                                               unsigned);
    PendingReplacement(std::filesystem::path target, std::string temp)
        : target_(std::move(target)), temp_(std::move(temp)) {}
    std::filesystem::path target_;
    std::string temp_;  // empty once committed or dropped
};

Result<PendingReplacement> prepare_file_replacement(const std::filesystem::path& path, std::string_view contents);
Result<PendingReplacement> prepare_file_replacement(const std::filesystem::path& path, std::string_view contents,
                                                    unsigned mode);

}  // namespace tallyvane
