// One file to path.gz: the source poured into the component, its body framed as one gzip
// member in a temporary beside it, and the output published (or queued with its source to go).
#pragma once

#include "component/deflater.h"
#include "jobs/change_watch.h"
#include "jobs/file_outcome.h"
#include "jobs/job_view.h"
#include "jobs/open_folder.h"
#include "jobs/output_file.h"
#include "jobs/removal_queue.h"
#include "jobs/repeated_files.h"
#include "platform/com.h"

#include <cstdint>
#include <memory>
#include <string>

class TSourceFile;

// Runs on the window's thread alone. The component and the cancel flag are the window's, taken
// by reference: the window may create the component after this job, and sets the flag on Cancel.
class TFileJob {
public:
    TFileJob(const TJobView& view, const TComInterface<IDeflater>& deflater, const bool& canceled,
             TRemovalQueue& removals, TChangeWatch& changes);

    // One file's whole turn: its failure shown once as a warning (one for want of descriptors
    // tried once more after the waiting sources went), then the removals paced. `batch` is the
    // drop's batch under way, or null outside one.
    void DeflateFile(const std::string& path, TRepeatedFiles* batch);
    TFileOutcome CompressFile(const std::string& path, TRepeatedFiles* batch);
    // A batch is over: the folder kept for the next file goes.
    void EndOfBatch() { folders_.Forget(); }

private:
    struct TFed;
    // The three stages of one file: the source into the component; the member into the output;
    // the output into place, and the source out of it when asked.
    TFed FeedSource(TSourceFile& source, IStream& face, std::uint64_t size);
    TFileOutcome WriteMember(const std::string& path, const std::string& spillFolder, TOutputFile& output,
                             IStream& face, std::uint64_t size, const TFed& fed);
    TFileOutcome Publish(std::unique_ptr<TSourceFile>& source, std::unique_ptr<TOutputFile>& output, const TFed& fed,
                         bool removeSource);

    TJobView view_;
    const TComInterface<IDeflater>& Deflater;  // named as the window's, which it is
    const bool& Canceled;                      // the window's cancel flag
    TRemovalQueue& removals_;
    // Every source's watch for writes; the owner keeps it alive longer than the sources it watches.
    TChangeWatch& changes_;
    TTemporaryNames temporaries_;
    // The folder of the last source, for the next one found in it.
    TOpenFolders folders_;
    // Where the member's bytes gather between writes, kept from file to file (a small file
    // touches only its start); null until the first member, or when it could not be had.
    std::unique_ptr<std::uint8_t[]> gather_;
    bool gatherTried_ = false;
};
