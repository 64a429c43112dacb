// The workers' loop, the in-order appending, and the pool's start and stop.
#include "component/module/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace wemble::deflater {
namespace {

// How long a look without sleeping lasts. A run of small files hands a worker a piece every
// hundred microseconds or so, each compressed in tens of them, while a sleep and a wake-up cost
// about as much again on a virtual machine; a longer look would only burn a processor that
// others might use.
constexpr auto kLookFor = std::chrono::microseconds(150);

inline void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Whether `seen` came true within kLookFor.
template <class TSeen>
bool SeenSoon(TSeen seen) noexcept {
    const auto until = std::chrono::steady_clock::now() + kLookFor;
    for (unsigned i = 0;; ++i) {
        if (seen()) return true;
        Pause();
        if ((i & 63) == 63 && std::chrono::steady_clock::now() > until) return seen();
    }
}

}  // namespace

TPieceResult CompressSlot(TPiece& piece, bool final, TCompressorCache& compressors, TBlockWalker* walker,
                          bool storedInPlace) noexcept {
    piece.output.Prepare(std::min(piece.outputKeep, PieceOutputBound(piece.inputSize)));
    return CompressPiece(piece.input.Data(), piece.inputSize, piece.output.Data(), piece.outputCapacity, piece.level,
                         final, compressors, walker, false, storedInPlace);
}

TWorkerPool::TWorkerPool(unsigned threads, TAppend append) : append_(std::move(append)) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { Run(); });
        } catch (const std::system_error&) {
            break;  // fewer workers only costs speed
        }
    }
}

TWorkerPool::~TWorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void TWorkerPool::Submit(TPiece* piece) { Queue(piece, false); }

void TWorkerPool::SubmitAlone(TPiece* piece) { Queue(piece, true); }

void TWorkerPool::Queue(TPiece* piece, bool alone) {
    bool wake = true;
    {
        std::lock_guard lock(mutex_);
        piece->compressed = piece->done = false;
        piece->appendedByWorker = !alone;
        piece->alone = alone;
        piece->ready.store(false, std::memory_order_relaxed);
        if (!alone) order_.push_back(piece);
        try {
            queue_.push_back(piece);
        } catch (...) {
            if (!alone) order_.pop_back();
            throw;
        }
        queued_.store(queue_.size(), std::memory_order_relaxed);
        // A worker that is looking takes one piece; any more need sleeping ones woken.
        wake = queue_.size() > looking_.load(std::memory_order_relaxed);
    }
    if (wake) work_.notify_one();
}

void TWorkerPool::WaitDone(TPiece* piece) noexcept {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [piece] { return piece->done; });
}

void TWorkerPool::WaitDoneSoon(TPiece* piece) noexcept {
    if (SeenSoon([piece] { return piece->ready.load(std::memory_order_acquire); })) {
        // Taken once, so that everything the worker wrote under it is seen here too.
        std::lock_guard lock(mutex_);
        return;
    }
    WaitDone(piece);
}

bool TWorkerPool::IsDone(TPiece* piece) noexcept {
    std::lock_guard lock(mutex_);
    return piece->done;
}

void TWorkerPool::CancelAll() noexcept {
    std::unique_lock lock(mutex_);
    queue_.clear();
    queued_.store(0, std::memory_order_relaxed);
    // A worker counts as running until its appending is over, so none touches the body after this.
    finished_.wait(lock, [this] { return running_ == 0; });
    order_.clear();
}

void TWorkerPool::AppendInOrder(std::unique_lock<std::mutex>& lock) noexcept {
    if (appending_) return;  // the worker at it will see this piece too
    appending_ = true;
    while (!order_.empty() && order_.front()->compressed) {
        TPiece* oldest = order_.front();
        order_.pop_front();
        lock.unlock();
        const HRESULT status = append_(oldest);
        lock.lock();
        oldest->appendStatus = status;
        oldest->done = true;
    }
    appending_ = false;
}

void TWorkerPool::Run() noexcept {
    TCompressorCache compressors;
    std::unique_ptr<TBlockWalker> walker;
    try {
        walker = std::make_unique<TBlockWalker>();
    } catch (...) {
        // Without a walker every piece takes zlib's slower way; still correct.
    }
    for (;;) {
        TPiece* piece;
        // The next piece of a run of small files comes soon: looked for before sleeping, by
        // one worker at a time.
        if (looking_.fetch_add(1, std::memory_order_relaxed) == 0)
            SeenSoon([this] { return queued_.load(std::memory_order_relaxed) > 0; });
        {
            std::unique_lock lock(mutex_);
            looking_.fetch_sub(1, std::memory_order_relaxed);
            work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            piece = queue_.front();
            queue_.pop_front();
            queued_.store(queue_.size(), std::memory_order_relaxed);
            ++running_;
        }
        piece->result = CompressSlot(*piece, piece->final, compressors, walker.get(), true);
        {
            std::unique_lock lock(mutex_);
            piece->compressed = true;
            if (piece->alone) {
                piece->done = true;
                piece->ready.store(true, std::memory_order_release);
            } else
                AppendInOrder(lock);
            --running_;
        }
        finished_.notify_all();
    }
}

}  // namespace wemble::deflater
