#pragma once

#include <filesystem>
#include <string>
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
    friend Result<PendingReplacement> prepare_file_replacement(const std::filesystem::path&, std::string_view);
    PendingReplacement(std::filesystem::path target, std::string temp) : target_(std::move(target)), temp_(std::move(temp)) {}
    std::filesystem::path target_;
    std::string temp_;  // empty once committed or dropped
};

Result<PendingReplacement> prepare_file_replacement(const std::filesystem::path& path, std::string_view contents);

}  // namespace tallyvane
