// One window's batches: its component and cancel flag, the jobs' parts, the drops queued behind
// the batch under way, and an end of the program that waits for that batch.
#pragma once

#include "component/deflater.h"
#include "jobs/change_watch.h"
#include "jobs/drop_batch.h"
#include "jobs/drop_item.h"
#include "jobs/file_job.h"
#include "jobs/job_view.h"
#include "jobs/removal_queue.h"
#include "platform/com.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

// Everything here runs on the window's thread: the window's handlers call in, and the jobs call
// the window back only through the views given at construction. Nothing here knows Qt, so the
// tests' stand-in window holds one as the program's window does.
//
// Batches never nest. A drop that arrives while a batch pumps messages waits behind it instead:
// the batch under way keeps its controls and its cancel flag to itself. An end asked for during a
// batch waits for it too, since no box could be shown once the program has been told to quit.
class TBatchControl {
public:
    // The jobs it builds are each given the views they call; it asks `user` itself for the
    // component checks' answers and shows there a failure that ended a batch.
    TBatchControl(IProgressView& progress, IUserInteraction& user, IBatchEvents& events);
    // The component goes first, then the drops still waiting are finished unrun.
    ~TBatchControl();
    TBatchControl(const TBatchControl&) = delete;
    TBatchControl& operator=(const TBatchControl&) = delete;

    // The window's one reference to the component, and the running batch's cancel flag; the jobs
    // use both by reference. Declared before the jobs, which go first.
    TComInterface<IDeflater> Deflater;
    bool Canceled = false;

    // A factory's CreateInstance.
    using TCreate =
        std::function<HRESULT(REFCLSID clsid, IUnknown* outer, std::uint32_t context, REFIID iid, void** object)>;
    // Creates the component through `create` and gives it its one setting. Both checks of the
    // component path ask through the view's question box; one answered Yes raises, and then there
    // is no component and no window.
    void CreateComponent(const TCreate& create);

    // The drop batch, which alone calls the per-file job and the removal queue: one path turned
    // into path.gz beside it (outside a batch, or within the one under way), or one drop run at
    // once, past the queue of drops (the benchmark's and the tests' way in).
    TDropBatch& Drops() { return drops_; }

    // Runs the drop as a batch, then each drop that arrived meanwhile, in turn; during a batch the
    // drop only waits. After an end was asked for, a drop is finished unrun. True when the end
    // was asked for during the batches just run: now that they are over, the program may end.
    bool AcceptDrop(std::unique_ptr<TDropHandle> drop);
    // Cancel means "stop": the running batch ends, and the drops waiting behind it go too.
    void Cancel();
    // Someone wants the program to end: drops still waiting go, and a running batch is let return
    // first (canceled, when `cancel` says so; nobody is left to answer a box then, EndingNow).
    // True when no batch runs and the program may end at once; otherwise AcceptDrop says when.
    bool RequestEnd(bool cancel);

    // Whether a batch runs: a drop's, or one that waited behind it.
    bool Running() const { return batchRunning_; }
    // The drops waiting behind the batch under way.
    std::size_t Waiting() const { return queued_.size(); }
    // The program ends at a signal or with the session: no box may wait any more.
    bool EndingNow() const { return endingNow_; }
    // The program is to end once the batch under way returns.
    bool EndRequested() const { return endRequested_; }

private:
    void RunQueuedBatches();
    void DiscardQueuedDrops();

    IUserInteraction& user_;
    // Every source's watch for writes; declared before the queue that keeps the sources, so it
    // outlives them.
    TChangeWatch changes_;
    TRemovalQueue removals_;
    TFileJob files_;
    TDropBatch drops_;
    std::deque<std::unique_ptr<TDropHandle>> queued_;
    bool batchRunning_ = false;
    bool endRequested_ = false;
    bool endingNow_ = false;
};
