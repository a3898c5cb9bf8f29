/*
 * Reads a whole program file through one descriptor: it opens without blocking, checks type and
 * size with fstat on that descriptor, switches back to blocking reads, and appends 64 KiB chunks
 * under a running size cap. read_text_file adds a UTF-8 check on top.
 */
#include "app/state/file_read.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "types/utf8.hpp"

namespace tallyvane {
namespace {

// Closes the descriptor when the read ends, whichever way.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

FileRead failed(std::string error) {
    FileRead r;
    r.error = std::move(error);
    return r;
}

}  // namespace

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

FileRead read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) {
        const int err = errno;
        FileRead r = failed(os_error_text(err));
        // Only ENOENT marks Missing; every other open error, such as EACCES, stays Failed with the
        // same text.
        if (err == ENOENT) r.status = FileRead::Status::Missing;
        return r;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return failed(os_error_text(errno));
    // A directory fails as reading it would.
    if (S_ISDIR(st.st_mode)) return failed(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return failed("not a regular file");
    // The size check runs before any read, so a file over max_bytes fails without its content
    // being loaded.
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return failed(os_error_text(EFBIG));
    const int flags = ::fcntl(file.fd, F_GETFL);
    // O_NONBLOCK only kept the open of a FIFO from waiting for a writer; it is cleared here so the
    // loop below gets plain blocking reads.
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failed(os_error_text(errno));

    FileRead r;
    r.mode = st.st_mode & 07777;
    r.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(os_error_text(errno));
        }
        if (n == 0) break;
        // The file may have grown since it was measured.
        if (r.bytes.size() + static_cast<std::size_t>(n) > max_bytes) return failed(os_error_text(EFBIG));
        r.bytes.append(buf, static_cast<std::size_t>(n));
    }
    r.status = FileRead::Status::Read;
    return r;
}

FileRead read_text_file(const std::filesystem::path& path, std::size_t max_bytes) {
    FileRead file = read_regular_file(path, max_bytes);
    if (file.status == FileRead::Status::Read && !utf8::valid(file.bytes)) {
        file.status = FileRead::Status::Failed;
        file.error = "stream did not contain valid UTF-8";
    }
    return file;
}

}  // namespace tallyvane
