// A few descriptors kept aside for the message boxes.
#include "shell/descriptor_reserve.h"

#include <fcntl.h>

void TDescriptorReserve::Release() {
    for (TFileDescriptor& kept : kept_) kept.Close();
}

void TDescriptorReserve::Take() {
    for (TFileDescriptor& kept : kept_)
        if (!kept.Valid()) kept = TFileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}
