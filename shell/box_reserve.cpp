// Descriptors and memory kept aside for the message boxes.
#include "shell/box_reserve.h"

#include <fcntl.h>

#include <new>

namespace {

// A box's widgets, its text's layout and its backing store take some hundreds of KB, more on a
// screen at a higher scale: this leaves room for them with some to spare.
constexpr std::size_t kMemoryBytes = 2u << 20;

}  // namespace

void TBoxReserve::TFree::operator()(void* block) const { ::operator delete(block); }

void TBoxReserve::ReleaseDescriptors() {
    for (TFileDescriptor& kept : kept_) kept.Close();
}

bool TBoxReserve::ReleaseMemory() {
    if (!memory_) return false;
    memory_.reset();
    return true;
}

void TBoxReserve::Take() {
    for (TFileDescriptor& kept : kept_)
        if (!kept.Valid()) kept = TFileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // The allocation function itself, not a new-expression, which the compiler could leave out.
    if (!memory_) memory_.reset(::operator new(kMemoryBytes, std::nothrow));
}
