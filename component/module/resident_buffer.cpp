// Maps a buffer once and makes its pages resident in as few calls as the system allows.
#include "component/module/resident_buffer.h"

#include <sys/mman.h>

#include <cerrno>
#include <new>
#include <utility>

namespace wemble::deflater {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

std::size_t RoundUp(std::size_t bytes, std::size_t unit) noexcept { return (bytes + unit - 1) / unit * unit; }

}  // namespace

TResidentBuffer::TResidentBuffer(std::size_t capacity, TPages pages) {
    if (capacity == 0) return;
    const bool huge = pages == TPages::Huge;
    const std::size_t size = RoundUp(capacity, huge ? kHugePage : kPage);
    // A huge page must start on its own boundary: mapped with room to spare, the rest let go.
    const std::size_t spare = huge ? kHugePage : 0;
    void* mapped = ::mmap(nullptr, size + spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<std::uint8_t*>(mapped);
    auto* aligned = start;
    if (huge) {
        aligned = reinterpret_cast<std::uint8_t*>(RoundUp(reinterpret_cast<std::uintptr_t>(start), kHugePage));
        if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
        std::uint8_t* const end = aligned + size;
        if (start + size + spare > end) ::munmap(end, static_cast<std::size_t>(start + size + spare - end));
    }
    mapping_ = aligned;
    mappingSize_ = size;
    data_ = aligned;
    capacity_ = size;
    // Small: what is resident stays what was asked for, even where the system makes huge pages
    // of every mapping it can. Either way only advice: without it the pages are small ones.
    (void)::madvise(mapping_, mappingSize_, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
}

TResidentBuffer::TResidentBuffer(TResidentBuffer&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mappingSize_(std::exchange(other.mappingSize_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      resident_(std::exchange(other.resident_, 0)),
      populate_(other.populate_) {}

TResidentBuffer& TResidentBuffer::operator=(TResidentBuffer&& other) noexcept {
    if (this != &other) {
        Unmap();
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappingSize_ = std::exchange(other.mappingSize_, 0);
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        resident_ = std::exchange(other.resident_, 0);
        populate_ = other.populate_;
    }
    return *this;
}

TResidentBuffer::~TResidentBuffer() { Unmap(); }

void TResidentBuffer::Unmap() noexcept {
    if (mapping_) ::munmap(mapping_, mappingSize_);
    mapping_ = data_ = nullptr;
    mappingSize_ = capacity_ = resident_ = 0;
}

void TResidentBuffer::Prepare(std::size_t bytes) noexcept {
    const std::size_t end = RoundUp(bytes < capacity_ ? bytes : capacity_, kPage);
    if (end <= resident_ || !populate_) return;
    if (::madvise(data_ + resident_, end - resident_, MADV_POPULATE_WRITE) == 0) {
        resident_ = end;
        return;
    }
    // Not known to this kernel: first writes fault the pages in, as they always did. Want of
    // memory is left to those writes too, which meet it as any allocation's would.
    if (errno == EINVAL) populate_ = false;
}

void TResidentBuffer::GiveBack(std::size_t offset) noexcept {
    const std::size_t from = RoundUp(offset, kPage);
    if (from >= capacity_) return;
    (void)::madvise(data_ + from, capacity_ - from, MADV_DONTNEED);
    if (resident_ > from) resident_ = from;
}

}  // namespace wemble::deflater
