// A few descriptors kept aside so that a message box can open what it needs (fonts, icons,
// theme files) even when the jobs have used up all the others.
#pragma once

#include "platform/file_descriptor.h"

#include <array>

class TDescriptorReserve {
public:
    TDescriptorReserve() { Take(); }
    // Gives the descriptors back to the process, for the box about to be shown.
    void Release();
    // Takes them again, as many as can be had.
    void Take();

private:
    std::array<TFileDescriptor, 4> kept_;
};
