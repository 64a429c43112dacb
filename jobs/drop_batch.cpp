// One drop as a batch: every dropped item in the drop's order, each file's turn from the job to
// the removal queue, then the display back at rest.
#include "jobs/drop_batch.h"

#include "jobs/file_outcome.h"
#include "jobs/texts.h"

#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

namespace {

std::string CauseOf(TDroppedItem::TRefusal refusal) {
    switch (refusal) {
    case TDroppedItem::TRefusal::NotAPath:
        return texts::NotAPath();
    case TDroppedItem::TRefusal::QueryOrFragment:
        return texts::QueryOrFragment();
    case TDroppedItem::TRefusal::NotAbsolute:
        return texts::NotAnAbsolutePath();
    case TDroppedItem::TRefusal::NotLocal:
        break;
    }
    return texts::NotALocalFile();
}

}  // namespace

TDropBatch::TDropBatch(IProgressView& progress, IUserInteraction& user, IBatchEvents& events, bool& canceled,
                       TFileJob& files, TRemovalQueue& removals)
    : progress_(progress), user_(user), events_(events), canceled_(canceled), files_(files), removals_(removals) {}

void TDropBatch::DropFiles(TDropHandle& drop) {
    // However the batch ends, an escaping failure included, the drop is finished and the
    // display goes back to rest, so the window never looks busy when it is not.
    struct TEndOfBatch {
        TDropBatch& batch;
        TDropHandle& drop;
        ~TEndOfBatch() {
            // Normally empty by now; after an escaping failure the waiting sources still go, with
            // the window. Nothing may escape here, and only a want of memory can come out of the
            // flush: then the sources not yet removed stay, their outputs standing, and the
            // queue keeps them for the next flush (the last look is made then, not now).
            try {
                batch.Warn(batch.removals_.Flush());
            } catch (const std::bad_alloc&) {
            }
            batch.running_ = false;
            batch.files_.EndOfBatch();
            drop.Finish();
            batch.events_.SetCancelVisible(false);
            batch.progress_.SetReadPosition(0);
            batch.progress_.SetWritePosition(0);
            batch.progress_.SetFileLabel({});
            batch.events_.BatchEnds();
        }
    };

    events_.ShowAndRaise();
    canceled_ = false;
    events_.BatchStarts();
    events_.SetCancelVisible(true);
    const std::uint32_t count = drop.Count();
    const TEndOfBatch endOfBatch{*this, drop};
    running_ = true;
    repeats_.Clear();
    removals_.SizeGroups();

    // The outputs' names still to come as inputs: a file whose output name is one of them would
    // replace that input before its turn, so the file is left alone instead. Only a local path
    // ending in .gz can be another file's output name, so only those are read ahead; every other
    // item is read in its turn, and the first file starts without waiting for a long drop's rest.
    std::unordered_map<std::string, std::uint32_t> archivesToCome;
    for (std::uint32_t index = 0; index < count; ++index) {
        if (!drop.MayEndInGz(index)) continue;
        const TDroppedItem item = drop.Item(index);
        if (!item.isLocalPath) continue;
        std::string spelled = TRepeatedFiles::Spelling(item.text);
        if (spelled.ends_with(".gz")) ++archivesToCome[std::move(spelled)];
    }

    // A cancel ends the drop: the items after it are not begun, so that a batch whose every item
    // fails, a warning for each, stops at the box the cancel came in. The item after the one under
    // way is read one turn early, so that its file can be opened while this one's body is made.
    std::optional<TDroppedItem> following;
    for (std::uint32_t index = 0; index < count && !canceled_; ++index) {
        const TDroppedItem item = following ? std::move(*following) : drop.Item(index);
        following.reset();
        events_.ItemStarts(index, count);
        if (!item.isLocalPath) {
            // Nothing of this machine's to open.
            Warn(TFileFailure(TFailed::Open, item.text, TFailureCause::Words(CauseOf(item.refusal))));
            continue;
        }
        const std::string spelled = TRepeatedFiles::Spelling(item.text);
        if (const auto own = archivesToCome.find(spelled); own != archivesToCome.end()) --own->second;
        // Done already in this batch with its source to go, under this very spelling: nothing to
        // do again, and nothing to say. (Its source may be gone by now, so it is not opened.)
        if (repeats_.DoneAtSpelling(spelled)) continue;
        const std::string outputName = item.text + ".gz";
        if (!canceled_ && !archivesToCome.empty()) {
            const auto later = archivesToCome.find(TRepeatedFiles::Spelling(outputName));
            if (later != archivesToCome.end() && later->second > 0) {
                Warn(TFileFailure(TFailed::LaterInput, item.text, {}, outputName));
                continue;
            }
        }
        if (index + 1 < count) following = drop.Item(index + 1);
        CompressItem(item.text, following && following->isLocalPath ? &following->text : nullptr);
    }
    // However the loop ended (a cancel included), the sources waiting go now, with the window.
    Warn(removals_.Flush());
}

void TDropBatch::CompressItem(const std::string& path, const std::string* next) {
    const bool inBatch = running_;
    std::string warning;
    TFileResult result = TryCompress(path, warning, next);
    // A file that would keep the sources waiting behind it, or replace one of them, is begun once
    // they have gone.
    if (std::holds_alternative<TWaitingGoFirst>(result)) {
        Warn(removals_.Flush());
        result = TryCompress(path, warning, next);
    }
    // One that found no descriptor free is tried once more after the waiting sources went, which
    // frees theirs.
    if (const auto* failure = std::get_if<TFileFailure>(&result); failure && failure->WantOfDescriptors()) {
        Warn(removals_.Flush());
        result = TryCompress(path, warning, next);
    }

    TSealedOutput* const sealed = std::get_if<TSealedOutput>(&result);
    if (std::holds_alternative<TPublished>(result)) events_.OutputPublished(path);
    // Taken before the queue has the source, which it may remove before it returns.
    struct stat identity {};
    if (sealed) identity = sealed->Waiting().source->Identity();
    // Outside a batch nothing comes after this file: its folder is not kept for another.
    if (!inBatch) files_.EndOfBatch();
    if (std::holds_alternative<TFileFailure>(result)) user_.ShowWarning(warning);
    // Every file, whatever became of it, lets the queue pace the removals; a sealed output takes
    // its name there, or its source stays with the naming's warning.
    const TRemovalQueue::TAfterFile after = removals_.AfterFile(sealed, inBatch);
    // A later name of the same file in this batch is not done again (TFileJob).
    if (after.named && inBatch) repeats_.Add({identity.st_dev, identity.st_ino}, path);
    Warn(after.failures);
}

TFileResult TDropBatch::TryCompress(const std::string& path, std::string& warning, const std::string* next) {
    // Memory so short that the job itself, or its warning's text, cannot be had is this file's
    // failure, not the batch's: the one place a want of memory is caught.
    try {
        TFileResult result = files_.Compress(path, TBatchContext{running_ ? &repeats_ : nullptr, removals_.Waiting(), running_ ? next : nullptr});
        const auto* failure = std::get_if<TFileFailure>(&result);
        warning = failure ? WarningOf(*failure, user_.Phrasebook()) : std::string();
        return result;
    } catch (const std::bad_alloc&) {
        TFileFailure failure(TFailed::NoMemory, path);
        warning = WarningOf(failure, user_.Phrasebook());
        return failure;
    }
}

void TDropBatch::Warn(const TFileFailures& failures) {
    for (const TFileFailure& failure : failures) Warn(failure);
}
