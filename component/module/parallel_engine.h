// One file's compression: input cut into pieces, compressed on worker threads, joined in order.
#pragma once

#include "component/module/piece_compressor.h"
#include "component/module/spill_buffer.h"
#include "component/module/worker_pool.h"
#include "platform/com.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wemble::deflater {

struct TEngineConfig {
    int level = 6;                   // libdeflate's level, 1..12
    unsigned threads = 1;            // workers wanted, 1..64
    std::size_t budget = 16u << 20;  // bytes for pieces in flight and the body in memory
    std::string spillFolder;         // empty: the system's temporary folder
    std::uint64_t lengthHint = 0;    // the input's expected length; 0: not known
};

// How a budget is spent: slots of (input piece, its output) for the workers plus the one being
// filled, and the rest for the body in memory.
struct TEngineLayout {
    std::size_t pieceSize = 0;
    unsigned slots = 0;
    unsigned workers = 0;
    std::size_t bodyMemory = 0;
};
TEngineLayout PlanLayout(const TEngineConfig& config) noexcept;

// How long the piece that starts at `pieceStart` may grow. A file whose length is known and
// that spans many rounds of the workers' pieces has its last ones cut shorter and shorter (each a
// worker's share of what is left, down to a quarter of a piece), so the workers finish together
// rather than all waiting for the one that took the last full piece; an input that outgrows its
// hint goes on in full pieces. Never above the layout's piece size, nor 0.
std::size_t PieceLimit(const TEngineLayout& layout, std::uint64_t lengthHint, std::uint64_t pieceStart) noexcept;

// Owns one file's pieces, workers and body. Every call is made on the caller's thread (the
// object's), one at a time.
class TParallelEngine {
public:
    TParallelEngine() = default;
    TParallelEngine(const TParallelEngine&) = delete;
    TParallelEngine& operator=(const TParallelEngine&) = delete;
    ~TParallelEngine();

    // Starts a file afresh with the given settings; buffers and threads are kept when they fit.
    HRESULT Begin(const TEngineConfig& config) noexcept;
    HRESULT Write(const std::uint8_t* data, std::size_t size) noexcept;
    // Ends the input. A file of one piece goes to a worker, so that the caller's own next steps
    // (its output file's making) run beside its compression, and Complete finishes it; any
    // other file's body is complete on success.
    HRESULT Finish() noexcept;
    // Waits for the body Finish left with a worker and puts it in place: S_OK at once when there
    // is none, else the failure that left the body unusable. Before Read, Crc and ReleaseBody.
    HRESULT Complete() noexcept;
    bool Completing() const noexcept { return alone_ != nullptr; }
    HRESULT Read(void* buffer, std::size_t size, std::size_t& done) noexcept { return body_.Read(buffer, size, done); }
    // Stops in-flight work, forgets the file, and gives back the body's file space.
    void Discard() noexcept;
    // Gives back the body once read, keeping the counters and CRC for the caller to ask.
    void ReleaseBody() noexcept { body_.Clear(); }

    std::uint64_t BytesIn() const noexcept { return bytesIn_; }
    // At any moment, also while workers append: the body bytes appended so far.
    std::uint64_t BytesOut() const noexcept { return bytesOut_.load(std::memory_order_relaxed); }
    // Only once Finish has returned (the workers are done with it).
    std::uint32_t Crc() const noexcept { return crc_; }
    // The folder the body's overflow goes to, for the file begun last (see TSpillBuffer::Folder).
    const std::string& SpillFolder() const noexcept { return body_.Folder(); }

private:
    HRESULT Layout(const TEngineConfig& config) noexcept;
    HRESULT Layout(const TEngineLayout& layout) noexcept;
    HRESULT TakeFreePiece() noexcept;
    // Starts the workers when there are none yet; whether there are any.
    bool PoolReady() noexcept;
    // Hands a file's only piece to a worker, to be compressed as its last (alone_); whether it went.
    bool SendAlone() noexcept;
    HRESULT Submit(TPiece* piece) noexcept;
    HRESULT CollectFinished(bool waitForOne) noexcept;
    bool IsDone(TPiece* piece) noexcept { return pool_ ? pool_->IsDone(piece) : piece->done; }
    HRESULT Append(TPiece* piece) noexcept;
    // Gives the pages of a large output back once it has been appended.
    void GiveBackOutput(TPiece& piece) noexcept;
    HRESULT Fail(HRESULT failure) noexcept { return failure_ = failure; }

    // Who touches what. Everything here is the caller's thread's, except the appender's part
    // below. The pieces' own fields follow TPiece's rules (worker_pool.h).
    TEngineConfig config_;
    TEngineLayout layout_;
    std::vector<std::unique_ptr<TPiece>> pieces_;
    std::vector<TPiece*> free_;
    // Submitted pieces in input order: a ring as large as the slots, so queuing never allocates.
    std::vector<TPiece*> inFlight_;
    std::size_t inFlightHead_ = 0, inFlightCount_ = 0;
    TPiece* filling_ = nullptr;
    std::size_t fillLimit_ = 0;  // how long filling_ may grow (PieceLimit)
    // The file's only piece, with a worker from Finish until Complete has seen it done.
    TPiece* alone_ = nullptr;
    std::unique_ptr<TWorkerPool> pool_;
    unsigned poolWanted_ = 0;
    TCompressorCache compressors_;  // for pieces compressed on the calling thread
    TBlockWalker walker_;
    std::uint64_t bytesIn_ = 0;
    // The longest single Write seen, across files: a shorter one is taken as a file's last.
    std::size_t longestWrite_ = 0;
    // Whether a shorter Write still sends this file's piece off: once one turned out not to be
    // the last, the file's piece waits for Finish, so a caller of uneven writes pays at most once.
    bool guessEnd_ = true;
    bool submittedAny_ = false;
    HRESULT failure_ = S_OK;

    // The appender's part: the body, its CRC and its length, which Append extends. Append runs
    // on one thread at a time, in input order: on a worker while it holds the pool's right to
    // append (TWorkerPool), or on the caller's thread for a piece it compressed itself, which it
    // appends only when no piece is with the pool (Submit drains them first; Finish appends its
    // last piece after every submitted one is done). The caller's thread has them to itself
    // again once it has seen every submitted piece done (Finish, or Discard through CancelAll):
    // the pool's mutex orders the last append before that. Begin, Read, ReleaseBody and Crc
    // are used only then. A piece sent alone (Finish) is appended by the caller's thread in
    // Complete, once the pool has said it is done.
    TSpillBuffer body_;
    std::uint32_t crc_ = 0;
    // Written by the appender only; atomic so that the caller's thread may read it mid-file.
    std::atomic<std::uint64_t> bytesOut_{0};
};

}  // namespace wemble::deflater
