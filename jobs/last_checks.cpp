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
        const TReadBackResult check =
            VerifyMember(output.Handle(), waiting->crc, waiting->length, [&](std::uint64_t done) {
                if (!withWindow) return true;
                view->SetReadPosition(scale(done));
                view->ProcessMessages();
                return canceledBefore || !canceled;
            });
        if (check.stopped) break;
        if (check.problem) {
            stays(TFileFailure(TFailed::ReadBack, source.Path(), TFailureCause::ReadBack(*check.problem, check.error),
                               output.ShownName()));
            continue;
        }
        if (!output.StillAtItsName()) {
            stays(TFileFailure(TFailed::OutputReplaced, source.Path(), {}, output.ShownName()));
            continue;
        }
        // Its attributes were carried before it took its name; the file on disk must hold them.
        if (const auto missing = source.Attributes().HeldBy(output.Handle())) {
            stays(TFileFailure(TFailed::AttributeNotCarried, source.Path(),
                               TFailureCause::Words(missing->name, missing->error), output.ShownName()));
            continue;
        }
        if (const int error = output.Close(); error != 0) {
            stays(TFileFailure(TFailed::Publish, output.ShownName(),
                               TFailureCause::Publishing(texts::TPublishStep::Close, error)));
            continue;
        }
        // The last look, and right after it the deletion.
        int lookError = 0;
        const TSourceFile::TLastLook look = source.LookBeforeRemoval(
            waiting->crc, waiting->length,
            [&] {
                if (!withWindow) return true;
                view->ProcessMessages();
                return canceledBefore || !canceled;
            },
            lookError);
        if (look == TSourceFile::TLastLook::Stopped) break;
        if (look == TSourceFile::TLastLook::CannotTell) {
            stays(TFileFailure(TFailed::Unverified, source.Path(), TFailureCause(lookError)));
            continue;
        }
        if (look == TSourceFile::TLastLook::Changed) {
            stays(TFileFailure(TFailed::SourceChanged, source.Path()));
            continue;
        }
        if (const int error = source.Remove(); error != 0) {
            stays(TFileFailure(TFailed::Delete, source.Path(), TFailureCause(error)));
            continue;
        }
        // Still open where that is harmless: the close that frees its blocks comes later.
        if (TFileDescriptor file = source.TakeFile(); file.Valid()) closing.Keep(std::move(file));
        if (withWindow) view->SourceRemoved(source.Path());
    }
    return failures;
}
