// One drop as a batch: every dropped item in the drop's order, then the display back at rest.
#include "jobs/compression_jobs.h"
#include "platform/texts.h"

#include <filesystem>
#include <unordered_map>

std::string TCompressionJobs::Spelling(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

namespace {

std::string CauseOf(TDroppedItem::TRefusal refusal) {
    switch (refusal) {
    case TDroppedItem::TRefusal::NotAPath:
        return texts::NotAPath();
    case TDroppedItem::TRefusal::QueryOrFragment:
        return texts::QueryOrFragment();
    case TDroppedItem::TRefusal::NotLocal:
        break;
    }
    return texts::NotALocalFile();
}

}  // namespace

void TCompressionJobs::DropFiles(TDropHandle& drop) {
    // However the batch ends, an escaping failure included, the drop is finished and the
    // display goes back to rest, so the window never looks busy when it is not.
    struct TEndOfBatch {
        TCompressionJobs& host;
        TDropHandle& drop;
        ~TEndOfBatch() {
            // Normally empty by now; after an escaping failure the waiting sources still go,
            // but nothing more may escape here.
            try {
                host.Flush(true);
            } catch (...) {
                host.Flush(false);
            }
            host.inBatch_ = false;
            drop.Finish();
            host.SetCancelVisible(false);
            host.SetReadPosition(0);
            host.SetWritePosition(0);
            host.SetFileLabel({});
        }
    };

    ShowAndRaise();
    Canceled = false;
    BatchStarts();
    SetCancelVisible(true);
    const std::uint32_t count = drop.Count();
    const TEndOfBatch endOfBatch{*this, drop};
    inBatch_ = true;
    doneFiles_.clear();
    donePaths_.clear();
    SizeGroups();

    // The local paths still to come. A file whose output name is one of them would replace that
    // input before its turn, so the file is left alone instead.
    std::unordered_map<std::string, std::uint32_t> toCome;
    for (std::uint32_t index = 0; index < count; ++index) {
        const TDroppedItem item = drop.Item(index);
        if (item.isLocalPath) ++toCome[Spelling(item.text)];
    }

    for (std::uint32_t index = 0; index < count; ++index) {
        const TDroppedItem item = drop.Item(index);
        if (!item.isLocalPath) {
            // Nothing of this machine's to open.
            ShowWarning(texts::CannotOpen(item.text, CauseOf(item.refusal)));
            continue;
        }
        --toCome[Spelling(item.text)];
        // Done already in this batch with its source to go, under this very spelling: nothing to
        // do again, and nothing to say. (Its source may be gone by now, so it is not opened.)
        if (donePaths_.count(Spelling(item.text)) != 0) continue;
        const std::string outputName = item.text + ".gz";
        const auto later = toCome.find(Spelling(outputName));
        if (!Canceled && later != toCome.end() && later->second > 0) {
            ShowWarning(texts::OutputIsLaterInput(item.text, outputName));
            continue;
        }
        DeflateFile(item.text);
    }
    // However the loop ended (a cancel included), the sources waiting go now, with the window.
    FlushRemovals();
}
