// Files over POSIX descriptors: an owned descriptor and the few file services the jobs need.
#pragma once

#include <cstddef>
#include <string>

// Owns one file descriptor; closes it once.
class TFileDescriptor {
public:
    TFileDescriptor() = default;
    explicit TFileDescriptor(int fd) : fd_(fd) {}
    TFileDescriptor(TFileDescriptor&& other) noexcept : fd_(other.Release()) {}
    TFileDescriptor& operator=(TFileDescriptor&& other) noexcept;
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    // ignored: a destructor's close; a file whose close matters is closed by its owner, who looks.
    ~TFileDescriptor() { (void)Close(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() noexcept;
    // Returns 0, or the errno of a failed close (a delayed write error on some file systems).
    int Close() noexcept;

private:
    int fd_ = -1;
};

// Writes all of `count` bytes, retrying short writes and EINTR. Returns 0 or an errno.
int WriteAll(int fd, const void* buffer, std::size_t count);
// The folder part of a path ("." for a bare name) and the last part.
std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);
// strerror, as a string.
std::string ErrorText(int error);
