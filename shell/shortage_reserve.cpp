// The reserve of address space that operator new's handler gives back when an allocation finds none.
#include "shell/shortage_reserve.h"

#include <sys/mman.h>

#include <atomic>
#include <new>

namespace {

// The handler takes no argument, so the reserve it gives back is found here: the one
// TShortageReserve of the process, whose lifetime bounds the handler's.
std::atomic<void*> held{nullptr};
std::atomic<bool> installed{false};
std::size_t reserveBytes = 0;

void* MapReserve() noexcept {
    void* block = ::mmap(nullptr, reserveBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

// Called by operator new, on any thread, when the system refused: gives the reserve back so
// that the allocation, tried again, finds room; with no reserve left, the allocation fails.
void GiveBackReserve() {
    if (void* block = held.exchange(nullptr)) {
        ::munmap(block, reserveBytes);
        return;
    }
    throw std::bad_alloc();
}

}  // namespace

TShortageReserve::TShortageReserve(std::size_t bytes) noexcept {
    reserveBytes = bytes;
    held.store(MapReserve());
    installed.store(true);
    std::set_new_handler(GiveBackReserve);
}

TShortageReserve::~TShortageReserve() {
    std::set_new_handler(nullptr);
    installed.store(false);
    if (void* block = held.exchange(nullptr)) ::munmap(block, reserveBytes);
}

void TShortageReserve::Retake() noexcept {
    if (!installed.load(std::memory_order_relaxed) || held.load(std::memory_order_relaxed)) return;
    void* block = MapReserve();
    if (!block) return;
    void* expected = nullptr;
    if (!held.compare_exchange_strong(expected, block)) ::munmap(block, reserveBytes);
}
