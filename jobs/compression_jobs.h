// The compression jobs as the window and the tests call them: one file, one drop, and the last
// of the waiting removals.
#pragma once

#include "component/deflater.h"
#include "jobs/change_watch.h"
#include "jobs/drop_batch.h"
#include "jobs/drop_item.h"
#include "jobs/file_job.h"
#include "jobs/job_view.h"
#include "jobs/removal_queue.h"
#include "platform/com.h"

#include <mutex>
#include <string>

// A thin front over the three parts: the per-file job, the removal queue and the drop batch,
// which alone calls the other two. The batch controller holds it (jobs/batch_control.h), and
// keeps the component and the cancel flag itself; everything is called on the window's thread.
class TCompressionJobs {
public:
    TCompressionJobs(const TJobView& view, TComInterface<IDeflater>& deflater, bool& canceled);

    // Turns one path into path.gz beside it; reports its own failures and returns normally.
    // Outside a batch its source, when it is to go, has gone (or has a warning) on return.
    void DeflateFile(const std::string& path) { batch_.DeflateFile(path); }
    // Runs one drop as a batch of DeflateFile calls, in the drop's order; finishes the handle.
    void DropFiles(TDropHandle& drop) { batch_.DropFiles(drop); }

private:
    // Every source's watch for writes; declared before the queue that keeps the sources, so it
    // outlives them.
    TChangeWatch changes_;
    // The naming lock: an output whose source is to go takes its name under it (TFileJob) and
    // keeps it until the source is in the group gathering, which the step of the group before
    // looks into only under it (TRemovalQueue). Declared before the queue, which uses it to its end.
    std::mutex naming_;
    TRemovalQueue removals_;
    TFileJob files_;
    TDropBatch batch_;
};
