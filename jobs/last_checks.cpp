// The last checks of each source whose output is durable, and its removal.
#include "jobs/last_checks.h"

#include "jobs/member_check.h"
#include "jobs/progress_scale.h"
#include "jobs/texts.h"

#include <utility>

TFileFailures RemoveSources(const TRemovalGroup& group, const TJobView* view, const bool& canceled,
                            TDeferredClosing& closing) {
    const bool withWindow = view != nullptr;
    TFileFailures failures;
    // A source that fails a check stays, with its failure.
    const auto stays = [&](TFileFailure failure) { failures.push_back(std::move(failure)); };
    // Only a cancel during this step stops it: one from before ended the batch after files whose
    // outputs are complete, and their sources go as promised.
    const bool canceledBefore = canceled;
    for (const auto& waiting : group) {
        TSourceFile& source = *waiting->source;
        TOutputFile& output = *waiting->output;
        if (waiting->syncError != 0) {
            const auto step = waiting->folderSyncFailed ? texts::TPublishStep::FolderSync : texts::TPublishStep::Sync;
            stays(TFileFailure(TFailed::Publish, output.ShownName(),
                               TFailureCause::Publishing(step, waiting->syncError)));
            continue;
        }
        const std::uint64_t outputSize = output.Written();
        const TProgressScale scale(outputSize);
        if (withWindow) {
            view->SetFileLabel(source.Path());
            view->SetReadMax(scale(outputSize));
            view->SetReadPosition(0);
        }
        // A stop said by `goOn` ends the step; the failure it leaves is not this source's to tell.
        bool stopped = false;
        const auto goOn = [&] {
            if (!withWindow) return true;
            view->ProcessMessages();
            stopped = !canceledBefore && canceled;
            return !stopped;
        };
        TFileOutcome check = VerifyMember(
            output.Handle(), waiting->crc, waiting->length,
            [&](std::uint64_t done) {
                if (withWindow) view->SetReadPosition(scale(done));
                return goOn();
            },
            source.Path(), output.ShownName());
        if (stopped) break;
        if (check) {
            stays(std::move(*check));
            continue;
        }
        if (!output.StillAtItsName()) {
            stays(TFileFailure(TFailed::OutputReplaced, source.Path(), {}, output.ShownName()));
            continue;
        }
        // Its attributes were carried before it took its name; the file on disk must hold them.
        if (TFileOutcome missing = source.Attributes().HeldBy(output.Handle(), source.Path(), output.ShownName())) {
            stays(std::move(*missing));
            continue;
        }
        if (TFileOutcome closed = output.Close()) {
            stays(std::move(*closed));
            continue;
        }
        // The last look, and right after it the deletion.
        TFileOutcome look = source.LookBeforeRemoval(waiting->crc, waiting->length, goOn);
        if (stopped) break;
        if (look) {
            stays(std::move(*look));
            continue;
        }
        if (TFileOutcome removed = source.Remove()) {
            stays(std::move(*removed));
            continue;
        }
        // Still open where that is harmless: the close that frees its blocks comes later.
        if (TFileDescriptor file = source.TakeFile(); file.Valid()) closing.Keep(std::move(file));
        if (withWindow) view->SourceRemoved(source.Path());
    }
    return failures;
}
