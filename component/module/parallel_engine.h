// One file's compression: input cut into pieces, compressed on worker threads, joined in order.
#pragma once

#include "component/module/piece_compressor.h"
#include "component/module/spill_buffer.h"
#include "component/module/worker_pool.h"
#include "platform/com.h"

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

class TParallelEngine {
public:
    TParallelEngine() = default;
    TParallelEngine(const TParallelEngine&) = delete;
    TParallelEngine& operator=(const TParallelEngine&) = delete;
    ~TParallelEngine();

    // Starts a file afresh with the given settings; buffers and threads are kept when they fit.
    HRESULT Begin(const TEngineConfig& config) noexcept;
    HRESULT Write(const std::uint8_t* data, std::size_t size) noexcept;
    // Ends the input and completes the body; the body is readable on success.
    HRESULT Finish() noexcept;
    HRESULT Read(void* buffer, std::size_t size, std::size_t& done) noexcept { return body_.Read(buffer, size, done); }
    // Stops in-flight work, forgets the file, and gives back the body's file space.
    void Discard() noexcept;
    // Gives back the body once read, keeping the counters and CRC for the caller to ask.
    void ReleaseBody() noexcept { body_.Clear(); }

    std::uint64_t BytesIn() const noexcept { return bytesIn_; }
    std::uint64_t BytesOut() const noexcept { return bytesOut_; }
    std::uint32_t Crc() const noexcept { return crc_; }

private:
    HRESULT Layout(const TEngineConfig& config) noexcept;
    HRESULT TakeFreePiece() noexcept;
    HRESULT Submit(TPiece* piece) noexcept;
    HRESULT CollectFinished(bool waitForOne) noexcept;
    bool IsDone(TPiece* piece) noexcept { return pool_ ? pool_->IsDone(piece) : piece->done; }
    HRESULT Append(TPiece* piece) noexcept;
    HRESULT Fail(HRESULT failure) noexcept { return failure_ = failure; }

    TEngineConfig config_;
    TEngineLayout layout_;
    std::vector<std::unique_ptr<TPiece>> pieces_;
    std::vector<TPiece*> free_;
    // Submitted pieces in input order: a ring as large as the slots, so queuing never allocates.
    std::vector<TPiece*> inFlight_;
    std::size_t inFlightHead_ = 0, inFlightCount_ = 0;
    TPiece* filling_ = nullptr;
    std::unique_ptr<TWorkerPool> pool_;
    unsigned poolWanted_ = 0;
    TCompressorCache compressors_;  // for pieces compressed on the calling thread
    TBlockWalker walker_;
    TSpillBuffer body_;
    std::uint64_t bytesIn_ = 0;
    std::uint64_t bytesOut_ = 0;
    std::uint32_t crc_ = 0;
    bool submittedAny_ = false;
    HRESULT failure_ = S_OK;
};

}  // namespace wemble::deflater
