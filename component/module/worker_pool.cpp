// The workers' loop, the in-order appending, and the pool's start and stop.
#include "component/module/worker_pool.h"

#include <system_error>
#include <utility>

namespace wemble::deflater {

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

void TWorkerPool::Submit(TPiece* piece) {
    {
        std::lock_guard lock(mutex_);
        piece->compressed = piece->done = false;
        piece->appendedByWorker = true;
        order_.push_back(piece);
        try {
            queue_.push_back(piece);
        } catch (...) {
            order_.pop_back();
            throw;
        }
    }
    work_.notify_one();
}

void TWorkerPool::WaitDone(TPiece* piece) noexcept {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [piece] { return piece->done; });
}

bool TWorkerPool::IsDone(TPiece* piece) noexcept {
    std::lock_guard lock(mutex_);
    return piece->done;
}

void TWorkerPool::CancelAll() noexcept {
    std::unique_lock lock(mutex_);
    queue_.clear();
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
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            piece = queue_.front();
            queue_.pop_front();
            ++running_;
        }
        piece->result = CompressPiece(piece->input.get(), piece->inputSize, piece->output.get(), piece->outputCapacity,
                                      piece->level, false, compressors, walker.get(), false, true);
        {
            std::unique_lock lock(mutex_);
            piece->compressed = true;
            AppendInOrder(lock);
            --running_;
        }
        finished_.notify_all();
    }
}

}  // namespace wemble::deflater
