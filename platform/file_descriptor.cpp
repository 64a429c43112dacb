// Files over POSIX descriptors.
#include "platform/file_descriptor.h"

#include "platform/exceptions.h"
#include "platform/texts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& other) noexcept {
    if (this != &other) {
        Close();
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
    if (fd_ < 0) return 0;
    // Linux frees the descriptor even when close fails, so it is never retried.
    const int result = ::close(Release());
    return result == 0 ? 0 : errno;
}

TFileStream::TFileStream(const std::string& name, std::uint16_t mode) {
    if (mode == fmCreate) {
        fd_ = TFileDescriptor(::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd_.Valid() || ::fstat(fd_.Get(), &identity_) != 0)
            throw EFCreateError(texts::CannotCreate(name, texts::SystemCause(errno)));
        return;
    }
    // O_NONBLOCK keeps a FIFO without a writer from freezing us; what was opened is then judged
    // on the descriptor itself, so nothing can be swapped in between a look and the open.
    fd_ = TFileDescriptor(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd_.Valid() || ::fstat(fd_.Get(), &identity_) != 0)
        throw EFOpenError(texts::CannotOpen(name, texts::SystemCause(errno)));
    if (!S_ISREG(identity_.st_mode)) throw EFOpenError(texts::CannotOpen(name, texts::NotARegularFile()));
    const int flags = ::fcntl(fd_.Get(), F_GETFL);
    if (flags != -1) ::fcntl(fd_.Get(), F_SETFL, flags & ~O_NONBLOCK);
    ::posix_fadvise(fd_.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::int64_t TFileStream::Size() {
    struct stat now {};
    if (::fstat(fd_.Get(), &now) != 0) {
        lastError_ = errno;
        return 0;
    }
    return now.st_size;
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    int error = 0;
    const std::int64_t done = ReadAll(fd_.Get(), buffer, count, error);
    if (error == 0) return done;
    lastError_ = error;
    return 0;  // a failed read gives nothing, like the end of the file
}

std::int64_t ReadAll(int fd, void* buffer, std::int64_t count, int& error) {
    auto* bytes = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, bytes + done, static_cast<std::size_t>(count - done));
        if (got > 0) {
            done += got;
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    const int error = WriteAll(fd_.Get(), buffer, static_cast<std::size_t>(count));
    if (error != 0) {
        lastError_ = error;
        return 0;
    }
    return count;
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
            return put < 0 ? errno : ENOSPC;
        }
    }
    return 0;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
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
