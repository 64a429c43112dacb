// Files over POSIX descriptors.
#include "platform/file_descriptor.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& other) noexcept {
    // Without this guard a self-move would close the held descriptor and then take back -1, losing
    // the file.
    if (this != &other) {
        (void)Close();  // ignored: as the destructor's
        fd_ = other.Release();
    }
    return *this;
}

int TFileDescriptor::Release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

int TFileDescriptor::Close() noexcept {
    // When nothing is held this gives 0, so closing twice, or closing after Release, does nothing.
    if (fd_ < 0) return 0;
    // Linux frees the descriptor even when close fails, so it is never retried.
    const int result = ::close(Release());
    return result == 0 ? 0 : errno;
}

int WriteAll(int fd, const void* buffer, std::size_t count) {
    const auto* bytes = static_cast<const char*>(buffer);
    while (count > 0) {
        const ssize_t put = ::write(fd, bytes, count);
        if (put > 0) {
            bytes += put;
            count -= static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            // A write of 0 bytes for a nonzero count would otherwise loop forever; it is reported
            // as ENOSPC, as for bytes that could not fit.
            return put < 0 ? errno : ENOSPC;
        }
    }
    return 0;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // For example "a.gz" gives ".", "/a.gz" gives "/" and "d/e/a.gz" gives "d/e"; a trailing
    // slash, as in "d/", gives "d".
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ErrorText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}
