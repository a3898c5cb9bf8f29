/*
 * Replaces files by rename: prepare_file_replacement creates a uniquely named temporary beside the
 * target, writes and fsyncs the bytes, and returns a PendingReplacement that owns that name until
 * commit renames it over the target or destruction unlinks it. write_file_atomically runs both
 * steps at once. through_links finds the file a write really reaches, and
 * remove_unfinished_replacements deletes leftover temporaries with the same name shape.
 */
#include "app/state/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/state/file_read.hpp"
#include "types/json.hpp"

namespace tallyvane {
namespace {

// The system's description of the error and its number, "Permission denied (os error 13)".
Error system_error(int err) { return make_error(os_error_text(err)); }

// The temporary file of a replacement of path: ".<name>.tmp-" and six characters.
std::string temp_prefix(const std::filesystem::path& path) { return "." + path.filename().string() + ".tmp-"; }

// Permission bits for the replacement: those of the file it replaces, or for a
// new file what a plain create would give (0666 less the process's umask).
mode_t replacement_mode(const std::filesystem::path& path) {
    struct stat st {};
    // An existing target keeps its bits, including setuid, setgid and sticky (07777); only a
    // failed stat, as for a missing file, reads the umask.
    if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    // The umask is read without changing it (Linux reports it in /proc).
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(f);
    }
    // Example: umask 027 gives 0666 & ~027 = 0640; when /proc gives no umask line, the 022 default
    // gives 0644.
    return 0666 & ~mask;
}

}  // namespace

Result<PendingReplacement> prepare_file_replacement(const std::filesystem::path& path, std::string_view contents) {
    return prepare_file_replacement(path, contents, replacement_mode(path));
}

Result<PendingReplacement> prepare_file_replacement(const std::filesystem::path& path, std::string_view contents,
                                                    unsigned mode) {
    // The temporary sits in the target's directory so the rename stays within one filesystem;
    // mkostemp fills the six X characters in place, which makes tmpl the real name.
    std::string tmpl = (path.parent_path() / (temp_prefix(path) + "XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return system_error(errno);
    // Each later failure closes and unlinks the temporary, leaving the target untouched.
    auto fail = [&](int err) -> Error {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return system_error(err);
    };
    ::fchmod(fd, static_cast<mode_t>(mode));
    const char* p = contents.data();
    size_t left = contents.size();
    // write may store fewer bytes than asked; the loop resumes at the first unwritten byte and
    // retries after EINTR.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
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
        // This object's own uncommitted temporary is removed before it takes over the other's.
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
    // temp_ is emptied before renaming, so after any commit the destructor unlinks nothing and
    // another commit answers "nothing to commit".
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

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents, unsigned mode) {
    auto pending = prepare_file_replacement(path, contents, mode);
    if (!pending) return std::move(pending).take_error();
    return pending->commit();
}

Result<std::filesystem::path> through_links(const std::filesystem::path& path) {
    // As many links as the system follows in one path before it gives up.
    constexpr int kMaxLinks = 40;
    std::filesystem::path at = path;
    // Each pass follows at most one link, so a chain of more than 40 links ends in ELOOP.
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(at, ec);
        if (!std::filesystem::is_symlink(status)) {
            // What cannot be looked at is left to the write, which reports it.
            if (hops == 0 || ec || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status))
                return at;
            return make_error("Not writing through the link to " + json::debug_quoted(at.native()) +
                              ": not a regular file");
        }
        std::filesystem::path target = std::filesystem::read_symlink(at, ec);
        if (ec) return system_error(ec.value());
        // Example: a link dir/a pointing to ../b is followed to dir/../b.
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return system_error(ELOOP);
}

void remove_unfinished_replacements(const std::filesystem::path& path) {
    const std::string prefix = temp_prefix(path);
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only the prefix plus exactly six characters matches, as mkostemp leaves it.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::error_code type_ec;
        // is_regular_file follows links, so the is_symlink test keeps a link named like a
        // temporary from being removed.
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
        std::filesystem::remove(it->path(), type_ec);
    }
}

}  // namespace tallyvane
