// Files over POSIX descriptors: an owned descriptor, the class library's file stream, and the
// few file services the jobs need.
#pragma once

#include <sys/stat.h>

#include <cstdint>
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
    ~TFileDescriptor() { Close(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() noexcept;
    // Returns 0, or the errno of a failed close (a delayed write error on some file systems).
    int Close() noexcept;

private:
    int fd_ = -1;
};

// Open modes, as the class library numbers them.
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmShareDenyNone = 0x0040;
constexpr std::uint16_t fmCreate = 0xFFFF;

// A file stream. Opening raises EFOpenError (fmOpenRead | fmShareDenyNone: an existing regular
// file for reading; never blocks, and a folder, FIFO, device or socket is refused) or
// EFCreateError (fmCreate: created or emptied, for reading and writing, mode 0600 before the
// umask). Read and Write never raise: they give the count moved, 0 on a failure, and the
// failure's errno stays in LastError().
class TFileStream {
public:
    TFileStream(const std::string& name, std::uint16_t mode);

    std::int64_t Size();
    std::int64_t Read(void* buffer, std::int64_t count);  // loops over short reads and EINTR
    std::int64_t Write(const void* buffer, std::int64_t count);
    int LastError() const { return lastError_; }
    // What fstat said when the file was opened.
    const struct stat& Identity() const { return identity_; }
    int Handle() const { return fd_.Get(); }
    int Close() { return fd_.Close(); }

private:
    TFileDescriptor fd_;
    struct stat identity_ {};
    int lastError_ = 0;
};

// Reads up to `count` bytes, retrying short reads and EINTR, until the end of the file or a
// failure, whose errno goes to `error`. Returns the count read.
std::int64_t ReadAll(int fd, void* buffer, std::int64_t count, int& error);
// Writes all of `count` bytes, retrying short writes and EINTR. Returns 0 or an errno.
int WriteAll(int fd, const void* buffer, std::size_t count);
// The folder part of a path ("." for a bare name) and the last part.
std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);
// strerror, as a string.
std::string ErrorText(int error);
