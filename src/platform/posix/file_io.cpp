#include "platform/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/dir_listing.h"

namespace shiftover::platform {
namespace {
int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }
}  // namespace

InputFile::~InputFile() {
    if (handle_ >= 0) ::close(fd_of(handle_));
}

std::optional<std::string> InputFile::open(const std::filesystem::path& path) {
    if (handle_ >= 0) ::close(fd_of(handle_));
    int fd = -1;
#ifdef O_NOATIME
    // Reading a document must not change it, not even its access time (which would
    // also cost an inode write per file); only the owner may ask for that.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#else
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    handle_ = fd;
    if (fd < 0) return system_error_text(errno);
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    handle_ = fd;
    if (fd < 0) return system_error_text(errno);
    return std::nullopt;
}

std::optional<std::string> OutputFile::write_all(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_of(handle_), p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error_text(errno);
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
    if (::close(fd) != 0 && errno != EINTR) return system_error_text(errno);
    return std::nullopt;
}

}  // namespace shiftover::platform
