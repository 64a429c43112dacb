// Reads a source ahead of the window's thread, on a thread of its own, in runs much longer than a
// chunk: the window's thread only takes the next chunk, and only that wait meets the file system.
// A read stuck in a file system that stopped answering is left to its thread, which closes the
// file once the call returns.
#pragma once

#include "jobs/file_outcome.h"
#include "platform/file_descriptor.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

// One reader per job, its thread kept from file to file. Threading: every call is the window's
// (the job's) alone; the thread reads into a small ring of buffers the calls take from in order.
class TSourceReader {
public:
    // Each run is this long, a whole number of chunks, so that a chunk never spans two runs but at
    // a file's end; the ring holds this many runs.
    static constexpr std::size_t kRun = 32 * 8000;
    static constexpr std::size_t kRuns = 8;

    TSourceReader() = default;
    TSourceReader(const TSourceReader&) = delete;
    TSourceReader& operator=(const TSourceReader&) = delete;
    // Ends an idle thread; one still in a read is left to finish it and end by itself.
    ~TSourceReader();

    // Starts reading the open file `fd` from where it stands, to its end. `size`, when known, is
    // what it was opened with: a read meeting it short is the end, with no read more to see it.
    // The descriptor stays the caller's and must stay open until Leave. False when no thread or
    // memory could be had: then the caller reads the file itself.
    bool Start(int fd, std::uint64_t size, bool sizeKnown);

    enum class TNext {
        Data,     // `data` holds `got` bytes (fewer than asked only at the end: 0 there, or on a failure)
        Waiting,  // nothing yet after `wait`: the file system is slow to answer, or not answering
    };
    // The next `count` bytes at most, in place: valid until the next call. `count` divides kRun.
    TNext Next(std::size_t count, const std::uint8_t*& data, std::size_t& got, std::chrono::milliseconds wait);
    // The failure (Read) of the file `shownPath`, once the bytes before a failed read have all been
    // taken; else empty.
    TFileOutcome Failure(const std::string& shownPath) const;

    // The file is done with, whether read to its end or not. A thread still in one of its reads is
    // left to it and given `file` (the same file) to close when it returns: closing it here could
    // wait on the same file system. `file` is then empty; otherwise it stays the caller's.
    void Leave(TFileDescriptor& file);

private:
    struct TShared;
    static void Run(std::shared_ptr<TShared> shared);

    std::shared_ptr<TShared> shared_;  // with the thread; null until the first file
    std::thread thread_;
    // The window's side of the ring: the run it takes from, and how far into it.
    std::size_t head_ = 0;
    std::size_t offset_ = 0;
    bool headTaken_ = false;  // the head run is whole taken; it goes back at the next call
    int error_ = 0;
};
