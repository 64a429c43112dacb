// Sources to be deleted, in groups: their outputs named, one durability step for the outputs of a
// whole group, then each source's last checks and its removal.
#pragma once

#include "jobs/deferred_closing.h"
#include "jobs/durability_step.h"
#include "jobs/file_outcome.h"
#include "jobs/gathering_group.h"
#include "jobs/job_view.h"
#include "jobs/pending_removal.h"

#include <cstdint>
#include <memory>
#include <mutex>

// Driven by the batch alone (TDropBatch), on the window's thread. Beside it run at most one
// group's durability step (TDurabilityStep, which sees the gathering group only under the naming
// lock) and one batch of deferred closes (TDeferredClosing); what a user can see or stop (the
// read-back, the checks, the removals) stays on the window's thread, after the step is over.
// The removals' failures are handed back, in the order they happened, for the batch to show.
class TRemovalQueue {
public:
    // What AfterFile made of a file: whether its output took its name as one whose source is to
    // go, and the failures to show, that naming's first.
    struct TAfterFile {
        bool named = false;
        TFileFailures failures;
    };

    // The read-back shows on `progress` and keeps the window answering through `user`; each
    // removal is told to `events` as it is made. `canceled` is the window's cancel flag, read
    // during the removals.
    TRemovalQueue(IProgressView& progress, IUserInteraction& user, IBatchEvents& events, const bool& canceled);
    // Removes nothing: a group still in flight is waited for, and the sources still held stay,
    // their outputs standing. The batch's last flush leaves none.
    ~TRemovalQueue() = default;

    // Fits the size of the groups to the descriptors the process has left; at a batch's start.
    void SizeGroups();
    // Whether a source waits to go: gathering, or with its group on its way to disk.
    bool Waiting() const { return !gathering_.Empty() || inFlight_ != nullptr; }
    // After each file, with its source when that is to go (`sealed`, else null): its output takes
    // its name and joins the group gathering, or, when it cannot, its source stays with the
    // failure. Then, outside a batch, every source waiting goes now; in one, a group that is due
    // is sent, and one whose outputs are on disk by now lets its sources go at once, not with the
    // next.
    TAfterFile AfterFile(TSealedOutput* sealed, bool inBatch);
    // Every source waiting to go, the group already on its way to disk first.
    TFileFailures Flush();

private:
    // Names the output of `sealed` and adds it to the group gathering in one hold of the naming
    // lock; a naming that failed is `failures`' and the source stays.
    bool NameAndGather(TSealedOutput& sealed, TFileFailures& failures);
    // Starts the gathering group's durability step beside the window's thread, once the group
    // before it is done with.
    void SendGroup(TFileFailures& failures);
    // Waits for the durability step of the group in flight, if any, then removes its sources.
    void FinishGroupInFlight(TFileFailures& failures);
    void Flush(TFileFailures& failures);
    // Each source of a group whose step is over, in turn: its output read back, still in place
    // and closed, then the last look at the source and right after it the deletion. A source that
    // fails a check stays, its failure to `failures`; a cancel made meanwhile stops the removals.
    void RemoveSources(const TRemovalGroup& group, TFileFailures& failures);

    IProgressView& progress_;
    IUserInteraction& user_;
    IBatchEvents& events_;
    const bool& canceled_;    // the window's flag, read on its thread
    std::size_t groupFiles_;  // the most files a group holds; the window's thread
    // Held while an output whose source is to go takes its name and joins the group gathering
    // (AfterFile, on the window's thread), and by the step in flight while it looks in that group
    // for late outputs in its folders and syncs them and the folders: so no name becomes durable
    // by a folder's sync before its output's content. Declared before all that use it.
    std::mutex naming_;
    // The group gathering: filled on the window's thread; the step in flight reads it, and syncs
    // its late outputs, only under the naming lock.
    TGatheringGroup gathering_;
    // The group on its way to disk, one at a time to keep the descriptors bounded: its step's
    // thread has it until the window's thread has waited for it (Wait, or Over then Wait).
    std::unique_ptr<TDurabilityStep> inFlight_;
    // The removed sources' last closes: kept on the window's thread, closed on one of their own.
    TDeferredClosing closing_;
};
