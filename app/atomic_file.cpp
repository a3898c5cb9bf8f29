#include "app/atomic_file.hpp"

#include <cerrno>
#include <cstring>
#include <string>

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

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
    std::string tmpl = (path.parent_path() / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return system_error(errno);
    auto fail = [&](int err) -> Result<void> {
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
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return system_error(err);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return system_error(err);
    }
    return {};
}

}  // namespace tallyvane
