// The last closes of removed sources, made beside the window's thread.
#pragma once

#include "platform/file_descriptor.h"

#include <thread>
#include <vector>

// Removed sources still open: their last close, which frees their blocks (and where freed blocks
// are discarded at once, waits on the disk), comes later and on a thread of its own. Nothing waits
// for it but the end of a flush, and one batch of closes runs at a time.
class TDeferredClosing {
public:
    // Waits for the closes under way; those still kept close with their descriptors.
    ~TDeferredClosing();
    // Keeps a removed source's descriptor for the next batch of closes.
    void Keep(TFileDescriptor file);
    // Hands the descriptors kept so far to the closing thread, once the batch before is done.
    void Start();
    // Waits for the closes under way and closes the rest here.
    void Finish();

private:
    void Wait();

    std::vector<TFileDescriptor> kept_;     // the window's thread alone
    std::vector<TFileDescriptor> closing_;  // the closing thread's alone while it runs
    std::thread thread_;
};
