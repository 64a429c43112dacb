// Descriptors and memory kept aside so that a message box can be built even when the jobs have
// used up the process's descriptors or its memory.
#pragma once

#include "platform/file_descriptor.h"

#include <array>
#include <cstddef>
#include <memory>

class TBoxReserve {
public:
    TBoxReserve() { Take(); }

    // Gives the descriptors back to the process, for the box about to be shown, which opens what
    // it needs (fonts, icons, theme files).
    void ReleaseDescriptors();
    // Gives the memory back, for a box that could not be built without it. False when none was
    // held, so that building the box once more would find no more room than before.
    bool ReleaseMemory();
    // Takes both again, as much as can be had.
    void Take();

private:
    struct TFree {
        void operator()(void* block) const;
    };
    std::array<TFileDescriptor, 4> kept_;
    // Address space only: never touched, so it costs no resident memory until it is given back.
    std::unique_ptr<void, TFree> memory_;
};
