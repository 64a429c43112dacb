// The compressed body: kept in memory up to a threshold, the rest in an unnamed temporary file.
#pragma once

#include "component/module/resident_buffer.h"
#include "platform/com_types.h"
#include "platform/file_descriptor.h"

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace wemble::deflater {

// Appended to while a file is compressed, read back once from the start after Commit, then
// cleared for the next file. Memory is kept between files, so a run of small files allocates
// nothing after the first; the file is not, so that nothing holds its folder's file system.
class TSpillBuffer {
public:
    // The in-memory part never grows past `memoryLimit` bytes; `folder` empty means the system's
    // temporary folder. Only while empty.
    void Configure(std::size_t memoryLimit, const std::string& folder);
    // The folder the body's file is in, or is to be opened in when the body outgrows memory: the
    // one configured, or the system's temporary folder it stood for. "" before any Configure.
    const std::string& Folder() const noexcept { return where_; }

    // S_OK, STG_E_INSUFFICIENTMEMORY, STG_E_MEDIUMFULL or STG_E_WRITEFAULT. A folder whose file
    // takes no first write, for another cause than want of room, gives way to the system's
    // temporary folder (Folder() then names that one).
    HRESULT Append(const void* data, std::size_t size) noexcept;
    // The parts, one after another, as one Append: the file gets them in one system call.
    HRESULT Append(const struct iovec* parts, std::size_t count) noexcept;
    std::uint64_t Size() const noexcept { return size_; }

    // Copies up to `size` bytes from the read position on; S_OK or STG_E_READFAULT.
    HRESULT Read(void* buffer, std::size_t size, std::size_t& done) noexcept;

    // Forgets the body, closing its file (which gives back its disk space), and rewinds.
    void Clear() noexcept;

private:
    HRESULT OpenFile() noexcept;

    std::size_t memoryLimit_ = 0;
    std::string folder_;  // as configured; a new folder closes the file
    std::string where_;   // where the open file was opened, or the next one opens
    // Mapped at the first append, as large as the limit, and made resident a run at a time as
    // the body reaches it (resident_buffer.h): kept, resident, from file to file.
    TResidentBuffer memory_;
    std::size_t memoryUsed_ = 0;
    TFileDescriptor file_;
    std::uint64_t fileUsed_ = 0;
    std::uint64_t punchedTo_ = 0;  // the file's start, up to here, is read and given back
    bool punchHoles_ = true;
    std::uint64_t size_ = 0;
    std::uint64_t readPos_ = 0;
    // Reading the file back in large runs keeps the caller's small reads off the system.
    std::unique_ptr<std::uint8_t[]> readAhead_;
    std::size_t readAheadStart_ = 0, readAheadEnd_ = 0;
};

}  // namespace wemble::deflater
