/*
 * Replaces a file by writing the new bytes to a hidden temporary file in the same directory,
 * flushing and closing it, and renaming it over the target. PendingReplacement owns the temporary
 * file's name between those steps: commit renames it, and the destructor and move-assignment
 * unlink any name still held. An empty temp_ means nothing is owned. Every failure is turned into
 * the system's error text with its number.
 */
#include "app/atomic_file.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyvane {
namespace {

// The system's description of the error and its number, "Permission denied (os error 13)".
Error system_error(int err) {
    return make_error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

}  // namespace

Result<PendingReplacement> prepare_file_replacement(const std::filesystem::path& path, std::string_view contents) {
    // For example, "/d/cache.json" gives "/d/.cache.json.tmp-XXXXXX"; mkstemp replaces the six X's
    // in place, so tmpl then holds the real name. Being in the target's directory keeps the rename
    // on one filesystem.
    std::string tmpl = (path.parent_path() / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return system_error(errno);
    auto fail = [&](int err) -> Error {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return system_error(err);
    };
    ::fchmod(fd, 0644);
    const char* p = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // A short write only advances the position; the loop writes the rest.
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The data reach the disk before the rename can point the target's name at them.
    if (::fsync(fd) != 0) return fail(errno);
    // The descriptor is released even when close fails, so only the file is removed here, not
    // through fail().
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return system_error(err);
    }
    return PendingReplacement(path, std::move(tmpl));
}

PendingReplacement::PendingReplacement(PendingReplacement&& o) noexcept
    : target_(std::move(o.target_)), temp_(std::exchange(o.temp_, std::string())) {}

PendingReplacement& PendingReplacement::operator=(PendingReplacement&& o) noexcept {
    if (this != &o) {
        // The object's own uncommitted temporary file is removed before it takes the other's.
        if (!temp_.empty()) ::unlink(temp_.c_str());
        target_ = std::move(o.target_);
        temp_ = std::exchange(o.temp_, std::string());
    }
    return *this;
}

PendingReplacement::~PendingReplacement() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<void> PendingReplacement::commit() {
    if (temp_.empty()) return make_error("nothing to commit");
    // temp_ is emptied first, so a second commit answers "nothing to commit" and the destructor
    // does not touch the name after a rename.
    const std::string temp = std::exchange(temp_, std::string());
    if (::rename(temp.c_str(), target_.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return system_error(err);
    }
    return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
    auto pending = prepare_file_replacement(path, contents);
    if (!pending) return std::move(pending).take_error();
    return pending->commit();
}

}  // namespace tallyvane
