// One drop as a batch: every dropped item in the drop's order, then the display back at rest.
#include "jobs/drop_batch.h"

#include "jobs/file_outcome.h"
#include "jobs/texts.h"

#include <unordered_map>
#include <utility>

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

TDropBatch::TDropBatch(const TJobView& view, bool& canceled, TFileJob& files, TRemovalQueue& removals)
    : view_(view), canceled_(canceled), files_(files), removals_(removals) {}

void TDropBatch::DropFiles(TDropHandle& drop) {
    // However the batch ends, an escaping failure included, the drop is finished and the
    // display goes back to rest, so the window never looks busy when it is not.
    struct TEndOfBatch {
        TDropBatch& batch;
        TDropHandle& drop;
        ~TEndOfBatch() {
            // Normally empty by now; after an escaping failure the waiting sources still go,
            // but nothing more may escape here.
            try {
                batch.removals_.Flush(true);
            } catch (...) {
                batch.removals_.Flush(false);
            }
            batch.running_ = false;
            batch.files_.EndOfBatch();
            drop.Finish();
            batch.view_.SetCancelVisible(false);
            batch.view_.SetReadPosition(0);
            batch.view_.SetWritePosition(0);
            batch.view_.SetFileLabel({});
            batch.view_.BatchEnds();
        }
    };

    view_.ShowAndRaise();
    canceled_ = false;
    view_.BatchStarts();
    view_.SetCancelVisible(true);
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

    for (std::uint32_t index = 0; index < count; ++index) {
        const TDroppedItem item = drop.Item(index);
        view_.ItemStarts(index, count);
        if (!item.isLocalPath) {
            // Nothing of this machine's to open.
            view_.ShowWarning(WarningOf(TFileFailure(TFailed::Open, item.text, TFailureCause::Words(CauseOf(item.refusal)))));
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
                view_.ShowWarning(WarningOf(TFileFailure(TFailed::LaterInput, item.text, {}, outputName)));
                continue;
            }
        }
        files_.DeflateFile(item.text, Running());
    }
    // However the loop ended (a cancel included), the sources waiting go now, with the window.
    removals_.Flush(true);
}
