// A group of sources to be deleted on its way to disk: one sync of each file system concerned
// where that makes all of it durable, else one of each output and then of each folder, on a
// thread of its own.
#pragma once

#include "jobs/gathering_group.h"
#include "jobs/pending_removal.h"

#include <sys/types.h>

#include <atomic>
#include <thread>
#include <vector>

// The step is nearly all waiting on the disk, so it runs beside the window's thread while that
// compresses the next group. Thread contract: from Start until Wait returns (or Over says true),
// the step's thread alone touches the group's sync results and the folder and file-system
// descriptors and errors, and touches the group gathering behind only through that group's lock;
// the window's thread touches Removals() again only once it has waited.
class TDurabilityStep {
public:
    // Takes the group gathered so far from `gathering`, which then gathers the next group behind
    // this step: its outputs in the same folders are synced before the folders, since a folder's
    // sync makes their names durable too.
    explicit TDurabilityStep(TGatheringGroup& gathering);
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
    void SyncOutputsOneByOne() noexcept;
    void SyncFoldersAndFileSystems() noexcept;
    void TakeFileSystemsResults() noexcept;

    // The step's thread writes only the sync results of these, until it is waited for.
    TRemovalGroup removals_;
    // Each folder concerned, once: one descriptor of it, whether its file system is synced whole,
    // set up on the window's thread before the step starts, and the error of its sync, the step's
    // thread's until it is waited for.
    struct TFolder {
        int descriptor;
        bool wholeFileSystem;
        int error = 0;
    };
    std::vector<TFolder> folders_;
    TGatheringGroup::TFolders folderIdentities_;  // set up before the step starts, read-only after
    // Those of the folders whose outputs are synced one by one: the group behind is looked into
    // for late outputs in these only.
    TGatheringGroup::TFolders foldersSyncedOneByOne_;
    // Each file system synced whole, once, by one descriptor on it; its error as for a folder.
    struct TFileSystem {
        dev_t device;
        int descriptor;
        int error = 0;
    };
    std::vector<TFileSystem> fileSystems_;
    // The outputs the step syncs one by one, found when it runs; room for every one of the group
    // is had on the window's thread, so that the step's thread needs none for them.
    std::vector<TPendingRemoval*> ownOutputs_;
    TGatheringGroup& behind_;  // looked into only under its lock (see TGatheringGroup)
    std::thread step_;
    std::atomic<bool> over_{false};  // set by the step as its last act; read by either thread
};
