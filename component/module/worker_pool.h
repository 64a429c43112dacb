// Worker threads that compress submitted pieces and append them to the body in submission order.
#pragma once

#include "component/module/piece_compressor.h"
#include "component/module/resident_buffer.h"
#include "platform/com.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wemble::deflater {

// One slot: an input piece and room for its compressed form. Owned by the engine, which makes,
// fills and frees slots on the caller's thread. Who may touch which field, and when:
//   - input, inputSize, level, outputKeep: the caller's thread while it fills the slot and until it hands it
//     over (TWorkerPool::Submit); then only read, by the one worker compressing it and by the
//     thread appending it (a piece stored in place is appended from its input), until the
//     piece is done; the caller's thread again once it has seen the piece done.
//   - output, result: written (and the output made resident) by the worker compressing it, before it sets `compressed` under
//     the pool's mutex; read by whichever thread appends the piece, and by the caller's thread
//     only once it has seen `done` (the mutex orders the worker's writes before that).
//   - compressed, done, appendedByWorker, appendStatus: under the pool's mutex while the piece
//     is with the pool; a piece the caller's thread compresses itself never reaches a worker,
//     and its fields are the caller's alone.
//   - final, alone: set by the caller's thread before it hands the piece over, as `level` is.
struct TPiece {
    TResidentBuffer input;
    TResidentBuffer output;
    std::size_t inputSize = 0;
    std::size_t outputCapacity = 0;
    // How much of the output stays resident from piece to piece (the engine gives back the rest
    // of a larger one): what a compressor may have ready before it starts.
    std::size_t outputKeep = 0;
    int level = 6;
    bool final = false;  // the file's last piece: its stream keeps its final block
    bool alone = false;  // compressed only: the caller appends it (TWorkerPool::SubmitAlone)
    bool compressed = false;  // guarded by the pool's mutex
    bool done = false;        // compressed and, when a worker took it, appended; guarded the same way
    bool appendedByWorker = false;
    HRESULT appendStatus = S_OK;  // the append's result when a worker made it
    // `done` again, for a wait that looks without the mutex (TWorkerPool::WaitDoneSoon); set
    // with release order after `done`, under the mutex.
    std::atomic<bool> ready{false};
    TPieceResult result;
};

// Compresses the piece into its output, whose pages are first made resident as far as a piece
// of its size usually reaches: one call, instead of a fault per page on a slot's first use.
TPieceResult CompressSlot(TPiece& piece, bool final, TCompressorCache& compressors, TBlockWalker* walker,
                          bool storedInPlace) noexcept;

// Threads that compress submitted pieces, each with its own compressor and block walker, and
// hand them to `append` in the order they were submitted: whichever worker finishes the oldest
// piece appends it and every later one already compressed, one worker at a time. Writing the
// body is then no longer the calling thread's work, which on data that does not compress was
// most of what it did. They live as long as the pool, across files; destruction stops and joins them.
//
// The right to append is a token: `appending_` (under the mutex) is held by at most one worker,
// and `append` runs only while it is held, with the mutex released. So `append` is never called
// twice at once, nor between CancelAll's return and the next Submit, nor after destruction;
// what it touches (the engine's body, CRC and count) is the token holder's while it runs.
class TWorkerPool {
public:
    using TAppend = std::function<HRESULT(TPiece*)>;  // must not throw
    // May start fewer threads when the system refuses them.
    TWorkerPool(unsigned threads, TAppend append);
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;
    ~TWorkerPool();

    unsigned Size() const noexcept { return static_cast<unsigned>(threads_.size()); }
    // Queues the piece; throws std::bad_alloc with nothing queued.
    void Submit(TPiece* piece);
    // Queues a piece to be compressed and no more: it is done once compressed, and the caller's
    // thread appends it after WaitDone. Only while no piece of Submit's is unappended, so that
    // the body stays in input order. Throws std::bad_alloc with nothing queued.
    void SubmitAlone(TPiece* piece);
    void WaitDone(TPiece* piece) noexcept;
    // As WaitDone, for a piece expected within microseconds: it looks again and again for a
    // while before it sleeps, since being woken costs more than such a piece takes.
    void WaitDoneSoon(TPiece* piece) noexcept;
    bool IsDone(TPiece* piece) noexcept;
    // Drops queued pieces and waits for running ones: afterwards no worker touches any piece.
    void CancelAll() noexcept;

private:
    void Queue(TPiece* piece, bool alone);
    void Run() noexcept;
    void AppendInOrder(std::unique_lock<std::mutex>& lock) noexcept;

    TAppend append_;
    // Everything below up to threads_ is guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable work_, finished_;
    std::deque<TPiece*> queue_;
    // queue_'s length, for a worker that looks for work without the mutex before it sleeps.
    std::atomic<std::size_t> queued_{0};
    // Workers looking for work before they sleep: Submit wakes a sleeping one only for a piece
    // beyond those the looking ones will take, since a looking one takes it sooner. Lowered
    // under the mutex, so that a worker that stops looking and goes to sleep sees every piece
    // queued while Submit counted it as looking.
    std::atomic<unsigned> looking_{0};
    std::deque<TPiece*> order_;  // submitted and not yet appended, oldest first
    bool appending_ = false;
    unsigned running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;  // the owner's thread only: filled at construction, joined at destruction
};

}  // namespace wemble::deflater
