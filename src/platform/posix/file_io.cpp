#include "platform/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dir_listing.h"

namespace shiftover::platform {
namespace {
int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }
bool no_space(int error) { return error == ENOSPC || error == EDQUOT; }
}  // namespace

InputFile::~InputFile() {
    if (handle_ >= 0) ::close(fd_of(handle_));
}

std::optional<OpenError> InputFile::open(const std::filesystem::path& path) {
    if (handle_ >= 0) ::close(fd_of(handle_));
    handle_ = -1;
    // Without waiting: opening a pipe for reading would otherwise wait for a writer forever.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
#ifdef O_NOATIME
    // Reading a document must not change it, not even its access time (which would
    // also cost an inode write per file); only the owner may ask for that.
    fd = ::open(path.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), flags);
#else
    fd = ::open(path.c_str(), flags);
#endif
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return OpenError{OpenFailure::gone, system_error_text(error)};
        // A socket, or a device with nothing behind it, cannot be opened at all.
        if (error == ENXIO || error == ENODEV) return OpenError{OpenFailure::not_regular, system_error_text(error)};
        return OpenError{OpenFailure::other, system_error_text(error)};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return OpenError{OpenFailure::other, system_error_text(error)};
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return OpenError{OpenFailure::not_regular, std::string(not_regular_text)};
    }
    // A regular file is read the ordinary way.
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
        const int error = errno;
        ::close(fd);
        return OpenError{OpenFailure::other, system_error_text(error)};
    }
    handle_ = fd;
    return std::nullopt;
}

IoResult InputFile::read(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_of(handle_), buffer, size);
        if (n >= 0) return {static_cast<std::size_t>(n), std::nullopt};
        if (errno != EINTR) return {0, system_error_text(errno)};
    }
}

OutputFile::~OutputFile() { (void)close(); }

std::optional<std::string> OutputFile::create(const std::filesystem::path& path) {
    (void)close();
    out_of_space_ = false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    handle_ = fd;
    if (fd < 0) {
        const int error = errno;
        out_of_space_ = no_space(error);
        return system_error_text(error);
    }
    return std::nullopt;
}

std::optional<std::string> OutputFile::write_all(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_of(handle_), p, size);
        if (n < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            out_of_space_ = no_space(error);
            return system_error_text(error);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

std::optional<std::string> OutputFile::close() {
    if (handle_ < 0) return std::nullopt;
    const int fd = fd_of(handle_);
    handle_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        // A file system that writes late (NFS) tells of a full disk only here.
        const int error = errno;
        out_of_space_ = no_space(error);
        return system_error_text(error);
    }
    return std::nullopt;
}

}  // namespace shiftover::platform
