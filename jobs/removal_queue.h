// Sources to be deleted, in groups: one durability step for the outputs of a whole group, then
// each source's last checks and its removal.
#pragma once

#include "jobs/deferred_closing.h"
#include "jobs/durability_step.h"
#include "jobs/durability_steps.h"
#include "jobs/file_outcome.h"
#include "jobs/gathering_group.h"
#include "jobs/job_view.h"

#include <cstdint>
#include <memory>
#include <string>

class TSourceFile;
class TOutputFile;

// Everything here is called on the window's thread. Beside it run at most one group's durability
// step (TDurabilityStep, which sees the gathering group only under its lock) and one batch of
// deferred closes (TDeferredClosing); what a user can see or stop (the read-back, the checks, the
// removals, the warnings) stays on the window's thread, after the step is over.
class TRemovalQueue {
public:
    // `canceled` is the window's cancel flag, read during the removals.
    TRemovalQueue(const TJobView& view, const bool& canceled);
    // The last resort for removals still waiting: they are made durable and carried out without
    // the window, which is gone by now (a failure then goes to stderr).
    ~TRemovalQueue();

    // Fits the size of the groups to the descriptors the process has left; at a batch's start.
    void SizeGroups();
    // Publishes the output of a source that is to go, keeping it open, and queues the source for
    // its group, with the CRC-32 and length the output must hold. Empty, or why the publishing failed.
    TFileOutcome Queue(std::unique_ptr<TSourceFile> source, std::unique_ptr<TOutputFile> output, std::uint32_t crc,
                      std::uint64_t length);
    // Lets the sources waiting go before a file that will take long.
    void BeforeFileOf(std::uint64_t size);
    // After each file: outside a batch its source goes now; in one, a group that is due is sent,
    // and one whose outputs are on disk by now lets its sources go at once, not with the next.
    void AfterFile(bool inBatch);
    // Every source waiting to go, the group already on its way to disk first; `withWindow` false
    // when there is no window left to keep answering or to warn in.
    void Flush(bool withWindow);
    // Whether a source waiting to go is `name` in `folder`.
    bool WaitingSourceAt(int folder, const std::string& name) const;

private:
    // Starts the gathering group's durability step beside the window's thread, once the group
    // before it is done with.
    void SendGroup(bool withWindow);
    // Waits for the durability step of the group in flight, if any, then removes its sources.
    void FinishGroupInFlight(bool withWindow);

    TJobView view_;          // the window's thread alone, and only while the window is there
    const bool& canceled_;   // the window's flag, read on its thread
    const TDurabilitySteps durability_;
    std::size_t groupFiles_;  // the most files a group holds; the window's thread
    // The group gathering: filled on the window's thread; the step in flight reads it, and syncs
    // its late outputs, only under its lock.
    TGatheringGroup gathering_;
    // The group on its way to disk, one at a time to keep the descriptors bounded: its step's
    // thread has it until the window's thread has waited for it (Wait, or Over then Wait).
    std::unique_ptr<TDurabilityStep> inFlight_;
    // The removed sources' last closes: kept on the window's thread, closed on one of their own.
    TDeferredClosing closing_;
};
