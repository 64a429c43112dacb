// One drop as a batch: its items in the drop's order, each file's turn, and the batch's frame on
// the window.
#pragma once

#include "jobs/drop_item.h"
#include "jobs/file_job.h"
#include "jobs/job_view.h"
#include "jobs/removal_queue.h"
#include "jobs/repeated_files.h"

#include <string>

// Runs on the window's thread alone. The cancel flag is the window's, taken by reference: the
// batch clears it as it starts, and the window sets it on Cancel. The batch is the one caller of
// the job and of the removal queue: each file's turn calls the job, shows what became of the file
// and hands it to the queue, and the batch shows every failure, the removals' too.
class TDropBatch {
public:
    // The batch's frame and what it tells of its course go to `events`; its warnings to `user`;
    // the display is put back at rest on `progress` as it ends.
    TDropBatch(IProgressView& progress, IUserInteraction& user, IBatchEvents& events, bool& canceled,
               TFileJob& files, TRemovalQueue& removals);

    // Runs one drop, in the drop's order; finishes the handle. The sources to be deleted go in
    // groups, each after one durability step for the group; however the batch ends, none is left
    // waiting. An input whose output name comes later in the drop is left alone with a warning.
    void DropFiles(TDropHandle& drop);
    // One file outside a drop (or, while one runs, as a file of its batch): its turn, as a drop's
    // file has it. Reports its own failures and returns normally; outside a batch its source,
    // when it is to go, has gone (or has its warning) on return.
    void DeflateFile(const std::string& path) { CompressItem(path); }

private:
    // One file's turn: the job (again once the sources waiting have gone, when it asks for that
    // or found no descriptor free); then what became of the file, to the window and to the
    // removal queue.
    // `next`: the item whose turn follows, when it is a local path (TBatchContext::next).
    void CompressItem(const std::string& path, const std::string* next = nullptr);
    // One try of the job, with the warning's text for a failure.
    TFileResult TryCompress(const std::string& path, std::string& warning, const std::string* next = nullptr);
    void Warn(const TFileFailure& failure) { user_.ShowWarning(WarningOf(failure, user_.Phrasebook())); }
    void Warn(const TFileFailures& failures);

    IProgressView& progress_;
    IUserInteraction& user_;
    IBatchEvents& events_;
    bool& canceled_;
    TFileJob& files_;
    TRemovalQueue& removals_;
    TRepeatedFiles repeats_;
    bool running_ = false;
};
