// The source read ahead on a thread of its own, into a ring of runs the window's thread takes
// chunks from; a thread stuck in a read is left behind with the file, never waited for.
#include "jobs/source_reader.h"

#include "jobs/in_parallel.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>

namespace {

// A run as the thread filled it.
struct TRunBuffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t length = 0;
    bool last = false;  // the file's end, or its failure, comes after these bytes
    int error = 0;
};

}  // namespace

// What the window's thread and the reader's share; everything but the bytes of the runs the
// thread is filling is under `lock`. Held by both, so a thread left in a read keeps it alive.
struct TSourceReader::TShared {
    std::mutex lock;
    std::condition_variable filled;  // a run is ready, for the window's thread
    std::condition_variable wanted;  // a run is free, or a file is given, or the end: for the thread
    std::array<TRunBuffer, kRuns> runs;
    std::size_t usable = 0;  // runs with memory: the ring's length
    std::size_t ready = 0;   // runs filled and not yet given back, from the window's head on
    std::size_t tail = 0;    // the run the thread fills next

    int fd = -1;  // the file under way: -1 while idle
    std::uint64_t size = 0;
    bool sizeKnown = false;
    std::uint64_t consumed = 0;
    bool reading = false;  // the thread is in a read of `fd`, outside the lock
    bool stop = false;     // the file is done with: read no more of it
    bool left = false;     // the thread is left to itself: it closes `file` and ends
    bool quit = false;
    TFileDescriptor file;  // given on leaving, so that the thread closes it, not the window
};

TSourceReader::~TSourceReader() {
    if (!shared_) return;
    bool inRead = false;
    {
        const std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->quit = true;
        inRead = shared_->reading;
        shared_->left = inRead;
    }
    shared_->wanted.notify_one();
    // A file is always left before its reader goes; a read still under way is not waited for.
    if (inRead)
        thread_.detach();
    else if (thread_.joinable())
        thread_.join();
}

TFileOutcome TSourceReader::Failure(const std::string& shownPath) const {
    if (error_ == 0) return {};
    return TFileFailure(TFailed::Read, shownPath, TFailureCause(error_));
}

bool TSourceReader::Start(int fd, std::uint64_t size, bool sizeKnown) {
    if (!shared_) {
        // The runs are had once and kept, so their pages are touched once, not for every file.
        std::shared_ptr<TShared> shared(new (std::nothrow) TShared);
        if (!shared) return false;
        for (TRunBuffer& run : shared->runs) {
            run.bytes.reset(new (std::nothrow) std::uint8_t[kRun]);
            if (!run.bytes) break;
            ++shared->usable;
        }
        if (shared->usable == 0) return false;
        // Without the thread, the caller reads the file itself.
        if (!StartThread(thread_, [shared] { Run(shared); })) return false;
        shared_ = std::move(shared);
    }
    head_ = offset_ = 0;
    headTaken_ = false;
    error_ = 0;
    {
        const std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->fd = fd;
        shared_->size = size;
        shared_->sizeKnown = sizeKnown;
        shared_->consumed = 0;
        shared_->stop = false;
        shared_->ready = 0;
        shared_->tail = 0;
    }
    shared_->wanted.notify_one();
    return true;
}

TSourceReader::TNext TSourceReader::Next(std::size_t count, const std::uint8_t*& data, std::size_t& got,
                                         std::chrono::milliseconds wait) {
    TShared& shared = *shared_;
    std::unique_lock<std::mutex> hold(shared.lock);
    if (headTaken_) {
        // The run handed out whole before is no longer read: it goes back to the thread.
        headTaken_ = false;
        --shared.ready;
        head_ = (head_ + 1) % shared.usable;
        offset_ = 0;
        hold.unlock();
        shared.wanted.notify_one();
        hold.lock();
    }
    if (shared.ready == 0 && !shared.filled.wait_for(hold, wait, [&] { return shared.ready > 0; }))
        return TNext::Waiting;
    const TRunBuffer& run = shared.runs[head_];
    got = std::min(count, run.length - offset_);
    data = run.bytes.get() + offset_;
    offset_ += got;
    if (offset_ == run.length) {
        if (run.last) {
            // The end stays where it is: every later call meets it again, with nothing.
            error_ = run.error;
        } else {
            headTaken_ = true;
        }
    }
    return TNext::Data;
}

void TSourceReader::Leave(TFileDescriptor& file) {
    if (!shared_) return;
    std::unique_lock<std::mutex> hold(shared_->lock);
    if (shared_->fd < 0) return;  // read to its end: the thread is done with it
    shared_->stop = true;
    if (!shared_->reading) {
        shared_->fd = -1;
        return;
    }
    // In a read that may never return: the thread is left with the file, and a new one reads the
    // next file.
    shared_->left = true;
    shared_->file = std::move(file);
    hold.unlock();
    thread_.detach();
    shared_.reset();
}

void TSourceReader::Run(std::shared_ptr<TShared> shared) {
    TShared& s = *shared;
    std::unique_lock<std::mutex> hold(s.lock);
    for (;;) {
        s.wanted.wait(hold, [&] { return s.quit || (s.fd >= 0 && !s.stop && s.ready < s.usable); });
        if (s.quit) return;
        TRunBuffer& run = s.runs[s.tail];
        const int fd = s.fd;
        std::uint64_t consumed = s.consumed;
        const std::uint64_t size = s.size;
        const bool sizeKnown = s.sizeKnown;
        s.reading = true;
        hold.unlock();

        // The run is filled whole, so that chunks never span two runs: only the end is short. A
        // file of known size is asked one byte past what is left of it, so that a read short of
        // that is its end, with no read of nothing more.
        std::size_t want = kRun;
        if (sizeKnown && consumed <= size) want = static_cast<std::size_t>(std::min<std::uint64_t>(kRun, size - consumed + 1));
        std::size_t length = 0;
        bool end = false;
        int error = 0;
        while (length < want) {
            const ssize_t n = ::read(fd, run.bytes.get() + length, want - length);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            if (n == 0) {
                end = true;
                break;
            }
            length += static_cast<std::size_t>(n);
            consumed += static_cast<std::uint64_t>(n);
            if (sizeKnown && consumed == size && length < want) {
                end = true;
                break;
            }
        }

        hold.lock();
        s.reading = false;
        if (s.left) {
            // Nobody waits for this any more; what the window's thread would have closed goes here.
            hold.unlock();
            (void)s.file.Close();  // ignored: a source only read, with no one left to tell
            return;
        }
        if (s.stop) {
            s.fd = -1;
            continue;
        }
        run.length = length;
        run.last = end || error != 0;
        run.error = error;
        s.consumed = consumed;
        s.tail = (s.tail + 1) % s.usable;
        ++s.ready;
        // A file read to its end is the window's to close: the thread does not touch it again.
        if (run.last) s.fd = -1;
        s.filled.notify_one();
    }
}
