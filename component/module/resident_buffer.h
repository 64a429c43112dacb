// A buffer of its own mapping, kept from file to file, whose pages are made resident ahead of use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wemble::deflater {

// Memory that a slot or the body reuses for every piece and file. Its pages are made resident
// (MADV_POPULATE_WRITE) in one call as far as the next use will reach, not one fault at a time
// as bytes are first written: a fault costs a trap per 4 KiB page, which on a virtual machine
// is tens of microseconds, so a 2 MiB piece filled by first writes cost 10-15 ms where one call
// costs 2 ms, or half a millisecond in one huge page. Pages stay resident until given back.
class TResidentBuffer {
public:
    enum class TPages {
        Small,  // 4 KiB pages only, so that what is resident is what was asked for
        Huge,   // huge pages where they fit whole, for memory that is always filled to its end
    };

    TResidentBuffer() = default;
    // Maps `capacity` bytes (none yet resident); throws std::bad_alloc when the system refuses.
    TResidentBuffer(std::size_t capacity, TPages pages);
    TResidentBuffer(TResidentBuffer&& other) noexcept;
    TResidentBuffer& operator=(TResidentBuffer&& other) noexcept;
    TResidentBuffer(const TResidentBuffer&) = delete;
    TResidentBuffer& operator=(const TResidentBuffer&) = delete;
    ~TResidentBuffer();

    // What a buffer of `bytes` maps in small pages (its Capacity()).
    static std::size_t PageRounded(std::size_t bytes) noexcept { return (bytes + 4095) / 4096 * 4096; }

    std::uint8_t* Data() const noexcept { return data_; }
    std::size_t Capacity() const noexcept { return capacity_; }
    // Makes the first `bytes` resident (at most the capacity); what already is costs nothing.
    // Should the system refuse, the pages come as they are first written, as in any memory.
    void Prepare(std::size_t bytes) noexcept;
    // Gives the pages from `offset` on (rounded up to a page) back to the system; they read as
    // zero and are made resident again by the next Prepare that reaches them.
    void GiveBack(std::size_t offset) noexcept;
    // How far from the start the pages are known to be resident.
    std::size_t Resident() const noexcept { return resident_; }

private:
    void Unmap() noexcept;

    std::uint8_t* mapping_ = nullptr;  // the whole mapping, which may start before data_ for alignment
    std::size_t mappingSize_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t resident_ = 0;
    bool populate_ = true;  // false once the system has said it cannot (a kernel before 5.14)
};

}  // namespace wemble::deflater
