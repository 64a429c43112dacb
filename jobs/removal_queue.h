// Sources to be deleted, in groups: one durability step for the outputs of a whole group, then
// each source's last checks and its removal.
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
    // `canceled` is the window's cancel flag, read during the removals; `naming` the lock outputs
    // whose sources are to go take their names under (TReadyToGo).
    TRemovalQueue(const TJobView& view, const bool& canceled, std::mutex& naming);
    // The last resort for removals still waiting (FlushWithoutWindow): the window is gone by now.
    ~TRemovalQueue();

    // Fits the size of the groups to the descriptors the process has left; at a batch's start.
    void SizeGroups();
    // Whether a source waits to go: gathering, or with its group on its way to disk.
    bool Waiting() const { return !gathering_.Empty() || inFlight_ != nullptr; }
    // After each file, with its source when that is to go (`ready`, else null), which joins the
    // group gathering first. Then, outside a batch, every source waiting goes now; in one, a group
    // that is due is sent, and one whose outputs are on disk by now lets its sources go at once,
    // not with the next.
    TFileFailures AfterFile(TReadyToGo* ready, bool inBatch);
    // Every source waiting to go, the group already on its way to disk first.
    TFileFailures Flush();
    // The same without the window, which is gone or failed: nothing is shown or answered, and
    // the failures, which no box can show, go to stderr.
    void FlushWithoutWindow() noexcept;

private:
    // Starts the gathering group's durability step beside the window's thread, once the group
    // before it is done with; `view` null without the window.
    void SendGroup(const TJobView* view, TFileFailures& failures);
    // Waits for the durability step of the group in flight, if any, then removes its sources.
    void FinishGroupInFlight(const TJobView* view, TFileFailures& failures);
    void Flush(const TJobView* view, TFileFailures& failures);
    // The last checks and removals of a group whose step is over; their failures to `failures`.
    void Remove(const TDurabilityStep& group, const TJobView* view, TFileFailures& failures);

    TJobView view_;          // the window's thread alone, and only while the window is there
    const bool& canceled_;   // the window's flag, read on its thread
    std::size_t groupFiles_;  // the most files a group holds; the window's thread
    // The group gathering: filled on the window's thread; the step in flight reads it, and syncs
    // its late outputs, only under the naming lock.
    TGatheringGroup gathering_;
    // The group on its way to disk, one at a time to keep the descriptors bounded: its step's
    // thread has it until the window's thread has waited for it (Wait, or Over then Wait).
    std::unique_ptr<TDurabilityStep> inFlight_;
    // The removed sources' last closes: kept on the window's thread, closed on one of their own.
    TDeferredClosing closing_;
};
