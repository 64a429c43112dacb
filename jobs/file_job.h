// One file to path.gz: the source poured into the component, its body framed as one gzip
// member in a temporary beside it, the output published, and what became of the file handed back.
#pragma once

#include "component/deflater.h"
#include "jobs/change_watch.h"
#include "jobs/file_outcome.h"
#include "jobs/job_view.h"
#include "jobs/open_folder.h"
#include "jobs/output_file.h"
#include "jobs/pending_removal.h"
#include "jobs/repeated_files.h"
#include "jobs/source_file.h"
#include "jobs/source_reader.h"
#include "platform/com.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// What the job is told of the batch a file belongs to.
struct TBatchContext {
    // The files the batch under way has done with their sources to go; null outside a batch.
    const TRepeatedFiles* done = nullptr;
    // Whether a source of theirs still waits to go (TRemovalQueue::Waiting).
    bool sourcesWaiting = false;
    // The path of the item that takes its turn after this one, when it is a local path: it is
    // opened, and a small one read, while this file's body is made, and waits for its turn.
    const std::string* next = nullptr;
};

// What became of one file, for the batch to act on:
// - TSkipped: nothing to do or to say (done already in this batch with its source to go, a check
//   answered No before it began, or a cancel);
// - TPublished: its output took its name, and its source stays, as asked;
// - TSealedOutput: its output is complete and sealed but not named, and its source is to go once
//   that output is durable: the removal queue names it;
// - TFileFailure: it failed, and its warning is the batch's to show (where the failure is that a
//   source to go cannot go, its output stands, published as one whose source stays is);
// - TWaitingGoFirst: nothing is begun yet: the sources waiting should go first, since this file
//   takes long (they would wait behind it) or its output would replace one of them.
struct TSkipped {};
struct TPublished {};
struct TWaitingGoFirst {};
using TFileResult = std::variant<TSkipped, TPublished, TSealedOutput, TFileFailure, TWaitingGoFirst>;

// Runs on the window's thread alone. The component and the cancel flag are the window's, taken
// by reference: the window may create the component after this job, and sets the flag on Cancel.
// It shows no warning and removes no source: it tells the batch (TDropBatch) what became of the
// file, and the batch drives the rest.
class TFileJob {
public:
    // The file's reading and writing show on `progress`; `user` is asked for the pump, the check
    // box and the checks' question box; `events` hears each source's start.
    TFileJob(IProgressView& progress, IUserInteraction& user, IBatchEvents& events,
             const TComInterface<IDeflater>& deflater, const bool& canceled, TChangeWatch& changes);

    // One file's whole work, from opening its source to its output named, or sealed for the
    // removal queue. A check answered Yes at the component-null check, before the file is begun,
    // raises EOleException past it.
    TFileResult Compress(const std::string& path, const TBatchContext& batch);
    // A batch, or a file outside one, is over: the folder kept for the next file goes, and a
    // next file opened ahead that never had its turn.
    void EndOfBatch() {
        ahead_.reset();
        folders_.Forget();
    }

private:
    struct TSourceTally;
    struct TOpenedAhead {
        std::string path;
        std::unique_ptr<TSourceFile> source;
    };
    // The source of `path`: the one opened ahead for it, or opened now.
    TMadeOrFailure<TSourceFile> OpenSource(const std::string& path);
    void OpenAhead(const std::string& path);
    // The three stages of one file: the source into the component; the member into the output;
    // the output into place, or sealed for the removal queue when its source is to go.
    TSourceTally FeedSource(TSourceFile& source, IStream& face, std::uint64_t size);
    TFileOutcome WriteMember(const std::string& path, const std::string& spillFolder, TOutputFile& output,
                             IStream& face, std::uint64_t size, const TSourceTally& tally);
    TFileResult Publish(std::unique_ptr<TSourceFile> source, std::unique_ptr<TOutputFile> output, const TSourceTally& tally);

    IProgressView& progress_;
    IUserInteraction& user_;
    IBatchEvents& events_;
    const TComInterface<IDeflater>& Deflater;  // named as the window's, which it is
    const bool& Canceled;                      // the window's cancel flag
    // Every source's watch for writes; the owner keeps it alive longer than the sources it watches.
    TChangeWatch& changes_;
    TTemporaryNames temporaries_;
    // The folder of the last source, for the next one found in it.
    TOpenFolders folders_;
    // Reads the sources ahead of this thread, kept from file to file.
    TSourceReader reader_;
    // The next file, opened before its turn; one that could not be is opened again in its turn.
    std::optional<TOpenedAhead> ahead_;
    // Where the member's bytes gather between writes, kept from file to file (a small file
    // touches only its start); null until the first member, or when it could not be had.
    std::unique_ptr<std::uint8_t[]> gather_;
    bool gatherTried_ = false;
};
