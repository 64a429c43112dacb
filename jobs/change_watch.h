// Watches the sources being compressed for writes and for changes of their attributes, so that a
// change is seen whatever the file system's clock: on whole-second (or two-second) time stamps a
// same-size rewrite, or an extended attribute set, in the second of the last change leaves size,
// modification and change time exactly as they were.
#pragma once

#include "platform/file_descriptor.h"

#include <cstdint>
#include <unordered_map>

// One inotify instance for every source of a run. Every write to a watched file, and every change
// of its attributes (extended attributes, permissions, owner, times set, links), by any process
// of this machine and through any name or descriptor, queues an event; the events are read when
// a source is looked at. What it cannot see: a store through a shared memory mapping, and a write
// made by another machine to a network share, which this kernel never passes through.
//
// Threading: the window's thread only. Not copyable; the watches it hands out must not outlive it.
class TChangeWatch {
public:
    // What the watch can say of one file since its watch began.
    enum class TSeen {
        Unchanged,  // no write and no change of its attributes has reached it
        Changed,    // at least one has
        Unknown,    // no watch could be had, or events were lost: the caller must look otherwise
    };

    // The watch of one file, given back when this object goes. Move-only.
    class TWatch {
    public:
        TWatch() = default;
        TWatch(TWatch&& other) noexcept;
        TWatch& operator=(TWatch&& other) noexcept;
        TWatch(const TWatch&) = delete;
        TWatch& operator=(const TWatch&) = delete;
        ~TWatch() { Stop(); }
        // What has happened to the file since the watch began.
        TSeen Seen() const noexcept { return owner_ ? owner_->Seen(*this) : TSeen::Unknown; }
        // Gives the watch back now; afterwards the file is Unknown.
        void Stop() noexcept;

    private:
        friend class TChangeWatch;
        TChangeWatch* owner_ = nullptr;
        int wd_ = -1;
        std::uint64_t lostBefore_ = 0;  // the owner's count of lost-event episodes when it began
    };

    TChangeWatch() = default;
    TChangeWatch(const TChangeWatch&) = delete;
    TChangeWatch& operator=(const TChangeWatch&) = delete;

    // Starts watching the file open at `fd`, the very file and not whatever its name holds later.
    // Must be called before the file's first byte is read: a write that ended before it is in
    // what is read, one that ends after it is an event. Never fails: where no watch can be had
    // (no inotify, its limits reached, no descriptor) the watch says Unknown.
    TWatch Watch(int fd) noexcept;
    // What has happened to the file since `watch` began.
    TSeen Seen(const TWatch& watch) noexcept;

private:
    struct TEntry {
        int users = 0;         // a file opened twice has one kernel watch for both
        bool changed = false;  // a write or an attribute change has reached it since it was first watched
    };
    // Reads the events queued so far, without waiting.
    void Drain() noexcept;
    void Release(int wd) noexcept;

    TFileDescriptor inotify_;  // opened with the first watch
    bool opened_ = false;
    std::unordered_map<int, TEntry> entries_;  // by watch descriptor
    std::uint64_t lost_ = 0;                    // episodes of a full event queue, events lost
};
