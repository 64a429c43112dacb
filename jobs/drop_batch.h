// One drop as a batch: its items in the drop's order, and its frame on the window.
#pragma once

#include "jobs/drop_item.h"
#include "jobs/file_job.h"
#include "jobs/job_view.h"
#include "jobs/removal_queue.h"
#include "jobs/repeated_files.h"

// Runs on the window's thread alone. The cancel flag is the window's, taken by reference: the
// batch clears it as it starts, and the window sets it on Cancel.
class TDropBatch {
public:
    TDropBatch(const TJobView& view, bool& canceled, TFileJob& files, TRemovalQueue& removals);

    // Runs one drop, in the drop's order; finishes the handle. The sources to be deleted go in
    // groups, each after one durability step for the group; however the batch ends, none is left
    // waiting. An input whose output name comes later in the drop is left alone with a warning.
    void DropFiles(TDropHandle& drop);
    // The files done by the batch under way, or null when none runs.
    TRepeatedFiles* Running() { return running_ ? &repeats_ : nullptr; }

private:
    TJobView view_;
    bool& canceled_;
    TFileJob& files_;
    TRemovalQueue& removals_;
    TRepeatedFiles repeats_;
    bool running_ = false;
};
