// Pieces flow from the caller to the workers and back into the body in input order.
#include "component/module/parallel_engine.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace wemble::deflater {
namespace {

constexpr std::size_t kPieceGrain = 64 * 1024;
// Below this a piece's lost history shows in the size; above it the pieces in flight outgrow
// a small budget without being faster.
constexpr std::size_t kMinPiece = 256 * 1024;
constexpr std::size_t kMaxPiece = 4 * 1024 * 1024;
constexpr std::uintptr_t kPage = 4096;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
// The slots a budget is planned for: two workers and the caller.
constexpr std::size_t kBudgetSlots = 3;
// Spare slots beyond the workers' and the caller's (PlanLayout), from this many workers on, up
// to sixteen workers' count of slots.
constexpr unsigned kSpareFromWorkers = 4, kSpareSlots = 2, kMostSlots = 17;
// A file is cut shorter at its end (PieceLimit) only when it spans at least this many rounds of
// the workers' pieces.
constexpr std::uint64_t kTailRounds = 4;

}  // namespace

TEngineLayout PlanLayout(const TEngineConfig& config) noexcept {
    TEngineLayout layout;
    const unsigned threads = std::clamp(config.threads, 1u, 64u);
    // The budget is planned as for two workers: three quarters go to three slots, each counted
    // twice (input and output), one slot more than the workers so that the caller fills one
    // while they compress. That fixes the piece size, and with it the output's size, whatever
    // the number of workers: a piece loses its history at its start, and 16380 KiB gives pieces
    // of 1984 KiB, within 0.2% of gzip -6 on text, where eight workers sharing it would get
    // 640 KiB (0.65% over) and sixteen 320 KiB.
    const std::size_t share = config.budget / 4 * 3;
    std::size_t piece = share / (2 * kBudgetSlots) / kPieceGrain * kPieceGrain;
    layout.pieceSize = std::clamp(piece, kMinPiece, kMaxPiece);
    const std::size_t slotBytes = 2 * layout.pieceSize;
    // Slots the budget holds itself. A budget that holds two workers' gets one more slot of the
    // same size for every worker beyond those; a smaller one keeps within itself, down to one
    // worker and the caller.
    const std::size_t own = share / slotBytes;
    layout.slots = own >= kBudgetSlots ? threads + 1 : static_cast<unsigned>(std::clamp<std::size_t>(own, 2, threads + 1));
    // Pieces leave their slots in input order, so one slow piece at the head keeps the slots of
    // those done after it, and with many workers some of them wait for a slot: two spare slots
    // keep them busy. Not beyond sixteen workers' count of slots, whose memory is the most planned.
    if (own >= kBudgetSlots && threads >= kSpareFromWorkers && layout.slots < kMostSlots)
        layout.slots = std::min(layout.slots + kSpareSlots, kMostSlots);
    layout.workers = std::min(threads, layout.slots - 1);
    // The body keeps what the budget's own slots leave; with slots beyond those, no more than
    // one piece's output of it, which still lets a file of one piece be compressed beside the
    // caller's next steps (SendAlone), and the rest of the body waits in its file.
    const std::size_t budgetSlotBytes = std::min<std::size_t>(layout.slots, std::max<std::size_t>(own, 2)) * slotBytes;
    layout.bodyMemory = config.budget > budgetSlotBytes ? config.budget - budgetSlotBytes : 0;
    if (layout.slots > own) layout.bodyMemory = std::min(layout.bodyMemory, PieceOutputBound(layout.pieceSize));
    return layout;
}

std::size_t PieceLimit(const TEngineLayout& layout, std::uint64_t lengthHint, std::uint64_t pieceStart) noexcept {
    const std::size_t full = layout.pieceSize;
    const std::uint64_t workers = std::max(1u, layout.workers);
    // Only a file of many rounds: one that the workers take in a round or two is better off in
    // whole pieces, each of which costs the size a little at its start.
    if (lengthHint < kTailRounds * (workers + 1) * full || pieceStart >= lengthHint) return full;
    const std::uint64_t share = (lengthHint - pieceStart) / workers / kPieceGrain * kPieceGrain;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(share, std::max<std::size_t>(full / 4, 1), full));
}

// ---- Engine ---------------------------------------------------------------------------------

TParallelEngine::~TParallelEngine() {
    pool_.reset();  // joins the workers while the pieces they may hold still exist
}

HRESULT TParallelEngine::Layout(const TEngineConfig& config) noexcept {
    const TEngineLayout planned = PlanLayout(config);
    if (SUCCEEDED(Layout(planned))) {
        // The pieces are of no use without room left to compress them in: libdeflate's
        // compressors, about a megabyte for each thread.
        try {
            (void)std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{planned.workers + 1} << 20);
            return S_OK;
        } catch (const std::bad_alloc&) {
        }
    }
    // Memory is short: the smallest pieces, for one worker and the caller, compress as surely,
    // only more slowly.
    TEngineLayout smallest = planned;
    smallest.pieceSize = kMinPiece;
    smallest.slots = 2;
    smallest.workers = 1;
    return Layout(smallest);
}

HRESULT TParallelEngine::Layout(const TEngineLayout& layout) noexcept {
    if (pool_ && poolWanted_ != layout.workers) pool_.reset();
    if (layout.pieceSize == layout_.pieceSize && layout.slots == layout_.slots && !pieces_.empty()) {
        layout_ = layout;
        return S_OK;
    }
    pieces_.clear();
    free_.clear();
    layout_ = {};
    try {
        // Untouched pages cost nothing, so a run of small files only ever dirties the start of
        // an output. An input fills its slot in every large file, and in huge pages takes one
        // fault where small ones take hundreds; only a piece that nearly fills whole huge pages
        // gets them, since the last one is resident whole.
        std::vector<std::unique_ptr<TPiece>> pieces;
        const std::size_t outputCapacity = PieceOutputBound(layout.pieceSize);
        const std::size_t hugeSpan = (layout.pieceSize + kHugePage - 1) / kHugePage * kHugePage;
        const TResidentBuffer::TPages inputPages = hugeSpan - layout.pieceSize <= layout.pieceSize / 16
                                                       ? TResidentBuffer::TPages::Huge
                                                       : TResidentBuffer::TPages::Small;
        for (unsigned i = 0; i < layout.slots; ++i) {
            auto piece = std::make_unique<TPiece>();
            piece->input = TResidentBuffer(layout.pieceSize, inputPages);
            piece->output = TResidentBuffer(outputCapacity, TResidentBuffer::TPages::Small);
            piece->outputCapacity = outputCapacity;
            piece->outputKeep = layout.pieceSize / 4;
            pieces.push_back(std::move(piece));
        }
        free_.reserve(layout.slots);
        inFlight_.assign(layout.slots, nullptr);
        pieces_ = std::move(pieces);
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    layout_ = layout;
    for (auto& piece : pieces_) free_.push_back(piece.get());
    return S_OK;
}

HRESULT TParallelEngine::Begin(const TEngineConfig& config) noexcept {
    Discard();
    HRESULT hr = Layout(config);
    if (FAILED(hr)) return Fail(hr);
    try {
        config_ = config;
        body_.Configure(layout_.bodyMemory, config_.spillFolder);
    } catch (const std::bad_alloc&) {
        return Fail(STG_E_INSUFFICIENTMEMORY);
    }
    return S_OK;
}

void TParallelEngine::Discard() noexcept {
    if (pool_) pool_->CancelAll();
    alone_ = nullptr;  // dropped or waited for by CancelAll: no worker holds it now
    guessEnd_ = true;
    free_.clear();
    for (auto& piece : pieces_) free_.push_back(piece.get());  // within the reserved capacity
    inFlightHead_ = inFlightCount_ = 0;
    filling_ = nullptr;
    body_.Clear();
    bytesIn_ = 0;
    bytesOut_.store(0, std::memory_order_relaxed);
    crc_ = 0;
    submittedAny_ = false;
    failure_ = S_OK;
}

void TParallelEngine::GiveBackOutput(TPiece& piece) noexcept {
    // Slots keep their buffers from piece to piece, and an output's pages, once touched, would
    // stay resident: with many workers, a run of stretches stored as copies (media in a tar)
    // would leave every slot holding a whole piece's output. Past a quarter of a piece, what
    // this output touched goes back to the system once it is in the body; text seldom gets there.
    if (piece.result.storedInPlace || piece.result.outputSize <= piece.outputKeep + kPage) return;
    piece.output.GiveBack(piece.outputKeep);
}

HRESULT TParallelEngine::Append(TPiece* piece) noexcept {
    if (FAILED(piece->result.status)) return piece->result.status;
    HRESULT hr;
    if (piece->result.storedInPlace) {
        iovec parts[StoredInPlacePartCount(kMaxPiece)];  // no layout makes a larger piece
        hr = body_.Append(parts, StoredInPlaceParts(piece->input.Data(), piece->inputSize, piece->output.Data(), parts));
    } else {
        hr = body_.Append(piece->output.Data(), piece->result.outputSize);
    }
    GiveBackOutput(*piece);
    if (FAILED(hr)) return hr;
    bytesOut_.fetch_add(piece->result.outputSize, std::memory_order_relaxed);
    crc_ =
        static_cast<std::uint32_t>(crc32_combine64(crc_, piece->result.crc, static_cast<z_off64_t>(piece->inputSize)));
    return S_OK;
}

HRESULT TParallelEngine::CollectFinished(bool waitForOne) noexcept {
    while (inFlightCount_ > 0) {
        TPiece* head = inFlight_[inFlightHead_];
        if (!IsDone(head)) {
            if (!waitForOne) break;
            pool_->WaitDone(head);
        }
        waitForOne = false;
        inFlightHead_ = (inFlightHead_ + 1) % inFlight_.size();
        --inFlightCount_;
        free_.push_back(head);
        const HRESULT hr = head->appendedByWorker ? head->appendStatus : Append(head);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT TParallelEngine::TakeFreePiece() noexcept {
    HRESULT hr = CollectFinished(false);
    if (SUCCEEDED(hr) && free_.empty()) hr = CollectFinished(true);
    if (FAILED(hr)) return hr;
    filling_ = free_.back();
    free_.pop_back();
    filling_->inputSize = 0;
    fillLimit_ = PieceLimit(layout_, config_.lengthHint, bytesIn_);
    // Made resident in one call as far as this file will fill it, before the first copy into
    // it would fault each page in on this thread. A file of unknown length is left to its writes.
    if (config_.lengthHint > bytesIn_)
        filling_->input.Prepare(std::min<std::uint64_t>(fillLimit_, config_.lengthHint - bytesIn_));
    return S_OK;
}

bool TParallelEngine::PoolReady() noexcept {
    if (!pool_) {
        try {
            pool_ = std::make_unique<TWorkerPool>(layout_.workers, [this](TPiece* done) { return Append(done); });
            poolWanted_ = layout_.workers;
        } catch (const std::bad_alloc&) {
            // No pool: the caller compresses each piece itself.
        }
    }
    return pool_ && pool_->Size() > 0;
}

HRESULT TParallelEngine::Submit(TPiece* piece) noexcept {
    piece->level = config_.level;
    piece->final = false;
    submittedAny_ = true;
    bool queued = false;
    if (PoolReady()) {
        try {
            pool_->Submit(piece);
            queued = true;
        } catch (const std::bad_alloc&) {}
    }
    if (!queued) {
        // Appended here, so only once every earlier piece is in the body.
        while (inFlightCount_ > 0) {
            const HRESULT hr = CollectFinished(true);
            if (FAILED(hr)) return hr;
        }
        piece->result = CompressSlot(*piece, false, compressors_, &walker_, true);
        piece->appendedByWorker = false;
        piece->done = true;  // never seen by a worker, so no lock is needed
    }
    inFlight_[(inFlightHead_ + inFlightCount_) % inFlight_.size()] = piece;
    ++inFlightCount_;
    return S_OK;
}

bool TParallelEngine::SendAlone() noexcept {
    // A file of one piece, such as every small file, is compressed on a worker while the caller
    // goes on to make its output; otherwise the caller's thread would do all the work of a run
    // of small files while the workers wait. Only a body sure to fit in memory goes, so that
    // putting it in place cannot fail for want of room on the overflow's disk.
    if (submittedAny_ || !filling_ || filling_->inputSize == 0 ||
        PieceOutputBound(filling_->inputSize) > layout_.bodyMemory || !PoolReady())
        return false;
    TPiece* only = filling_;
    only->level = config_.level;
    only->final = true;
    try {
        pool_->SubmitAlone(only);
    } catch (const std::bad_alloc&) {
        return false;  // compressed by Finish, on the caller's thread
    }
    filling_ = nullptr;
    alone_ = only;
    return true;
}

HRESULT TParallelEngine::Write(const std::uint8_t* data, std::size_t size) noexcept {
    if (FAILED(failure_)) return failure_;
    if (alone_) {
        // Sent off after a shorter write, and more came: the piece is filled on from where it was,
        // and this file's writes are no longer taken to say where it ends.
        pool_->WaitDoneSoon(alone_);
        filling_ = alone_;
        alone_ = nullptr;
        guessEnd_ = false;
    }
    const std::size_t written = size;
    while (size > 0) {
        if (!filling_) {
            const HRESULT hr = TakeFreePiece();
            if (FAILED(hr)) return Fail(hr);
        }
        const std::size_t take = std::min(size, fillLimit_ - filling_->inputSize);
        std::memcpy(filling_->input.Data() + filling_->inputSize, data, take);
        filling_->inputSize += take;
        bytesIn_ += take;
        data += take;
        size -= take;
        if (filling_->inputSize == fillLimit_) {
            TPiece* full = filling_;
            filling_ = nullptr;
            const HRESULT hr = Submit(full);
            if (FAILED(hr)) return Fail(hr);
        }
    }
    // A caller that writes in runs of one size ends its input with a shorter one: a file still
    // in its first piece starts compressing now, as though Finish had come, beside the caller's
    // own last steps of its input. Should more come after all, the work is only done again.
    if (guessEnd_ && written < longestWrite_) SendAlone();
    longestWrite_ = std::max(longestWrite_, written);
    return S_OK;
}

HRESULT TParallelEngine::Finish() noexcept {
    if (FAILED(failure_)) return failure_;
    if (alone_ || SendAlone()) return S_OK;
    // The last piece is compressed here, beside the workers' last ones, and keeps its final
    // block; a file of one piece never leaves the calling thread.
    TPiece* last = nullptr;
    if ((filling_ && filling_->inputSize > 0) || !submittedAny_) {
        if (!filling_) {
            const HRESULT hr = TakeFreePiece();
            if (FAILED(hr)) return Fail(hr);
        }
        last = filling_;
        filling_ = nullptr;
        last->level = config_.level;
        last->result = CompressSlot(*last, true, compressors_, &walker_, false);
    }
    while (inFlightCount_ > 0) {
        const HRESULT hr = CollectFinished(true);
        if (FAILED(hr)) return Fail(hr);
    }
    if (last) {
        free_.push_back(last);
        const HRESULT hr = Append(last);
        if (FAILED(hr)) return Fail(hr);
    } else {
        const HRESULT hr = body_.Append(kFinalEmptyBlock, sizeof kFinalEmptyBlock);
        if (FAILED(hr)) return Fail(hr);
        bytesOut_.fetch_add(sizeof kFinalEmptyBlock, std::memory_order_relaxed);
    }
    return S_OK;
}

HRESULT TParallelEngine::Complete() noexcept {
    if (!alone_) return failure_;
    TPiece* only = alone_;
    alone_ = nullptr;
    pool_->WaitDoneSoon(only);
    // A worker that could not (no memory for its compressor) leaves it to this thread's own.
    if (FAILED(only->result.status))
        only->result = CompressSlot(*only, true, compressors_, &walker_, false);
    free_.push_back(only);
    const HRESULT hr = Append(only);
    return FAILED(hr) ? Fail(hr) : S_OK;
}

}  // namespace wemble::deflater
