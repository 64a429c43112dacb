// Keeps the compressed body in memory and, past the memory limit, in an unnamed temporary file.
#include "component/module/spill_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wemble::deflater {
namespace {

constexpr std::size_t kReadAhead = 256 * 1024;
// How far ahead of the body its memory is made resident, in one call.
constexpr std::size_t kResidentRun = 256 * 1024;

HRESULT WriteFailure(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return STG_E_MEDIUMFULL;
    case ENOMEM:
        return STG_E_INSUFFICIENTMEMORY;
    default:
        return STG_E_WRITEFAULT;
    }
}

std::string TemporaryFolder() {
    // secure_getenv: a privileged process must not be steered into another folder.
    const char* dir = secure_getenv("TMPDIR");
    if (dir && dir[0] == '/') return dir;
    return "/tmp";
}

}  // namespace

void TSpillBuffer::Configure(std::size_t memoryLimit, const std::string& folder) {
    memoryLimit_ = memoryLimit;
    if (memory_.Capacity() > 0 && memory_.Capacity() != TResidentBuffer::PageRounded(memoryLimit_)) memory_ = {};
    if (folder != folder_) {
        folder_ = folder;
        file_.Close();
    } else if (file_.Valid() && !folder_.empty()) {
        // The same name may stand for another folder now (a descriptor's path is reused from
        // file to file): the body belongs on that folder's file system, where its output goes.
        struct stat open {
        }, named{};
        if (::fstat(file_.Get(), &open) != 0 || ::stat(folder_.c_str(), &named) != 0 || open.st_dev != named.st_dev)
            file_.Close();
    }
    // An open file stays where it was opened; the next one opens where the folder says now.
    if (!file_.Valid()) where_ = folder_.empty() ? TemporaryFolder() : folder_;
    punchHoles_ = true;
}

HRESULT TSpillBuffer::OpenFile() noexcept {
    try {
        const std::string& folder = where_;
        // Unnamed from the start, the file cannot be opened by anyone else and vanishes with us.
        int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            std::string name = folder + "/.wemble-body-XXXXXX";
            fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd >= 0) ::unlink(name.c_str());
        }
        if (fd < 0) return WriteFailure(errno);
        file_ = TFileDescriptor(fd);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    } catch (...) {
        return STG_E_WRITEFAULT;
    }
}

HRESULT TSpillBuffer::Append(const void* data, std::size_t size) noexcept {
    const iovec part{const_cast<void*>(data), size};
    return Append(&part, 1);
}

HRESULT TSpillBuffer::Append(const iovec* parts, std::size_t count) noexcept {
    std::size_t size = 0;
    for (std::size_t i = 0; i < count; ++i) size += parts[i].iov_len;
    // The parts' bytes before `skip` in parts[0] are in the body already.
    std::size_t skip = 0;
    if (fileUsed_ == 0 && memoryUsed_ < memoryLimit_) {
        std::size_t take = std::min(size, memoryLimit_ - memoryUsed_);
        try {
            if (!memory_.Data()) memory_ = TResidentBuffer(memoryLimit_, TResidentBuffer::TPages::Small);
            memory_.Prepare(std::min(memoryLimit_, (memoryUsed_ + take + kResidentRun - 1) / kResidentRun * kResidentRun));
            while (take > 0) {
                const auto* bytes = static_cast<const std::uint8_t*>(parts->iov_base) + skip;
                const std::size_t some = std::min(take, parts->iov_len - skip);
                std::memcpy(memory_.Data() + memoryUsed_, bytes, some);
                memoryUsed_ += some;
                take -= some, size -= some, size_ += some, skip += some;
                if (skip == parts->iov_len) ++parts, --count, skip = 0;
            }
        } catch (const std::bad_alloc&) {
            // Memory is short: this body goes to the file, as though its share of memory were
            // used up.
            memoryLimit_ = memoryUsed_;
        }
    }
    while (count > 0 && parts->iov_len == skip) ++parts, --count, skip = 0;
    if (size == 0) return S_OK;
    if (!file_.Valid()) {
        const HRESULT hr = OpenFile();
        if (FAILED(hr)) return hr;
    }
    // A few parts at a time, copied so that a short write can be resumed where it stopped.
    constexpr std::size_t kBatch = 64;
    iovec batch[kBatch];
    while (count > 0) {
        const std::size_t n = std::min(count, kBatch);
        std::copy(parts, parts + n, batch);
        batch[0].iov_base = static_cast<std::uint8_t*>(batch[0].iov_base) + skip;
        batch[0].iov_len -= skip;
        const ssize_t wrote = ::pwritev(file_.Get(), batch, static_cast<int>(n), static_cast<off_t>(fileUsed_));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            // Some FUSE file systems (GVfs's remote folders among them) take a file that is
            // removed while open, then refuse to write it. Out of room is a failure of the
            // folder's own, where the output would not fit either; any other refusal of a file
            // not yet written moves it to the system's temporary folder, once.
            const int error = errno;
            const std::string temporary = TemporaryFolder();
            if (fileUsed_ == 0 && where_ != temporary && error != ENOSPC && error != EDQUOT) {
                file_.Close();
                where_ = temporary;
                const HRESULT hr = OpenFile();
                if (FAILED(hr)) return hr;
                continue;
            }
            return WriteFailure(error);
        }
        if (wrote == 0) return STG_E_WRITEFAULT;
        fileUsed_ += static_cast<std::uint64_t>(wrote);
        size_ += static_cast<std::uint64_t>(wrote);
        for (std::size_t left = static_cast<std::size_t>(wrote); left > 0;) {
            const std::size_t some = std::min(left, parts->iov_len - skip);
            left -= some, skip += some;
            if (skip == parts->iov_len) ++parts, --count, skip = 0;
        }
        while (count > 0 && parts->iov_len == skip) ++parts, --count, skip = 0;  // empty parts write nothing
    }
    return S_OK;
}

HRESULT TSpillBuffer::Read(void* buffer, std::size_t size, std::size_t& done) noexcept {
    auto* out = static_cast<std::uint8_t*>(buffer);
    done = 0;
    while (size > 0 && readPos_ < size_) {
        if (readPos_ < memoryUsed_) {
            const std::size_t take = std::min<std::uint64_t>(size, memoryUsed_ - readPos_);
            std::memcpy(out, memory_.Data() + readPos_, take);
            out += take, size -= take, done += take, readPos_ += take;
            continue;
        }
        if (readAheadStart_ == readAheadEnd_) {
            try {
                if (!readAhead_) readAhead_ = std::make_unique<std::uint8_t[]>(kReadAhead);
            } catch (const std::bad_alloc&) {
                return STG_E_INSUFFICIENTMEMORY;
            }
            const std::uint64_t at = readPos_ - memoryUsed_;
            // What has been read back is given back to the disk as we go, so a big body needs
            // little more room than its output, which is growing meanwhile.
            if (punchHoles_ && at > punchedTo_) {
                if (::fallocate(file_.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(punchedTo_),
                                static_cast<off_t>(at - punchedTo_)) == 0)
                    punchedTo_ = at;
                else
                    punchHoles_ = false;  // not on this file system: the file is given back at the end
            }
            const std::size_t want = std::min<std::uint64_t>(kReadAhead, fileUsed_ - at);
            const ssize_t got = ::pread(file_.Get(), readAhead_.get(), want, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return STG_E_READFAULT;
            readAheadStart_ = 0;
            readAheadEnd_ = static_cast<std::size_t>(got);
        }
        const std::size_t take = std::min(size, readAheadEnd_ - readAheadStart_);
        std::memcpy(out, readAhead_.get() + readAheadStart_, take);
        readAheadStart_ += take;
        out += take, size -= take, done += take, readPos_ += take;
    }
    return S_OK;
}

void TSpillBuffer::Clear() noexcept {
    memoryUsed_ = 0;
    // The file is let go with its body, never kept for the next: an open file, even an unnamed
    // one, holds its file system busy, and a stick the user's files were on must unmount once
    // they are done. Opening another costs one call beside a body of many megabytes.
    file_.Close();
    fileUsed_ = 0;
    punchedTo_ = 0;
    size_ = 0;
    readPos_ = 0;
    readAheadStart_ = readAheadEnd_ = 0;
}

}  // namespace wemble::deflater
