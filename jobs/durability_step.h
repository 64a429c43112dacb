// A group of sources to be deleted on its way to disk: one sync of each output, then one of each
// folder concerned, on a thread of its own.
#pragma once

#include "jobs/durability_steps.h"
#include "jobs/gathering_group.h"
#include "jobs/pending_removal.h"

#include <atomic>
#include <thread>
#include <vector>

// The step is nearly all waiting on the disk, so it runs beside the window's thread while that
// compresses the next group. Thread contract: from Start until Wait returns (or Over says true),
// the step's thread alone touches the group's sync results and the folder descriptors and errors,
// and touches the group gathering behind only through that group's lock; the window's thread
// touches Removals() again only once it has waited.
class TDurabilityStep {
public:
    // Takes the group gathered so far from `gathering`, which then gathers the next group behind
    // this step: its outputs in the same folders are synced before the folders, since a folder's
    // sync makes their names durable too.
    TDurabilityStep(TGatheringGroup& gathering, const TDurabilitySteps& steps);
    ~TDurabilityStep();  // waits for the step

    // Runs the step on a thread of its own, or here and now when no thread can be had.
    void Start();
    // Runs the step here and now.
    void Run() noexcept;
    // Whether the step is over; any thread.
    bool Over() const { return over_.load(std::memory_order_acquire); }
    void Wait();
    // The group, each with its sync's result; the window's thread, once waited for.
    const TRemovalGroup& Removals() const { return removals_; }

private:
    void SyncFolders() noexcept;

    // The step's thread writes only the sync results of these, until it is waited for.
    TRemovalGroup removals_;
    // Each folder concerned, once: one descriptor of it, set up on the window's thread before the
    // step starts, and the error of its sync, the step's thread's until it is waited for.
    struct TFolder {
        int descriptor;
        int error = 0;
    };
    std::vector<TFolder> folders_;
    TGatheringGroup::TFolders folderIdentities_;  // set up before the step starts, read-only after
    const TDurabilitySteps steps_;
    TGatheringGroup& behind_;  // looked into only under its lock (see TGatheringGroup)
    std::thread step_;
    std::atomic<bool> over_{false};  // set by the step as its last act; read by either thread
};
