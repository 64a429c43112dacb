// The compression jobs (one file, one drop) and what they need of the window that runs them.
#pragma once

#include "component/deflater.h"
#include "platform/com.h"
#include "jobs/change_watch.h"
#include "jobs/output_file.h"
#include "platform/checks.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One dropped item as the shell hands it over: a local path (bytes as the file system spells
// them), or something that is no local file, kept as the URL that was dropped.
struct TDroppedItem {
    std::string text;
    bool isLocalPath = true;
    // Why an item that is not a local path cannot be opened.
    enum class TRefusal { NotLocal, NotAPath, QueryOrFragment } refusal = TRefusal::NotLocal;
};

// The list of a drop. The batch that receives it owns it and finishes it when done.
class TDropHandle {
public:
    virtual ~TDropHandle() = default;
    virtual std::uint32_t Count() const = 0;
    virtual TDroppedItem Item(std::uint32_t index) const = 0;
    // Gives back the drop's resources; called once, when the batch ends.
    virtual void Finish() = 0;
};

// Why one file was not done: the warning that names it and its cause. Every stage of the
// per-file job hands back an outcome; an empty one means there is nothing to report (done, or
// ended by a cancel or by a silent case).
struct TFileFailure {
    std::string warning;
    // A descriptor could not be had (EMFILE, ENFILE): letting the waiting sources go frees some.
    bool wantOfDescriptors = false;
};
using TFileOutcome = std::optional<TFileFailure>;

// The parts of the durability step that a group of sources to be deleted waits for. The product
// makes every part; a test leaves one out to prove that its power-cut test would see what that
// part is for.
struct TDurabilitySteps {
    bool syncOutputs = true;      // each output's data, before its folder makes its name durable
    bool syncFolders = true;      // each folder concerned once, making the new names durable
    bool removeAfterSync = true;  // a source goes only once its group's step is over
};

// The jobs themselves, and as pure virtuals the window side they drive. TMainForm provides that
// side; tests provide stand-ins. Everything is called on the UI thread.
class TCompressionJobs : protected IQuestionBox {
public:
    // The last resort for removals still waiting: they are made durable and carried out without
    // the window, which is gone by now (a failure then goes to stderr).
    virtual ~TCompressionJobs();
    TCompressionJobs();
    // Jobs whose durability step leaves out what `durability` says: for a test alone.
    explicit TCompressionJobs(const TDurabilitySteps& durability);

    // The window's one reference to the component, and the running batch's cancel flag.
    TComInterface<IDeflater> Deflater;
    bool Canceled = false;

    // Turns one path into path.gz beside it; reports its own failures and returns normally.
    // Outside a batch its source, when it is to go, has gone (or has a warning) on return.
    void DeflateFile(const std::string& path);
    // Runs one drop as a batch of DeflateFile calls, in the drop's order; finishes the handle.
    // The sources to be deleted go in groups, each after one durability step for the group;
    // however the batch ends, none is left waiting.
    void DropFiles(TDropHandle& drop);
    // Makes the waiting outputs durable and removes their sources, each after its last checks.
    void FlushRemovals();

    IQuestionBox& Questions() { return *this; }

protected:
    // Progress bars: values are within 0..INT32_MAX (the jobs scale larger counts down).
    virtual void SetReadMax(std::int32_t value) = 0;
    virtual void SetReadPosition(std::int32_t value) = 0;
    virtual void SetWriteMax(std::int32_t value) = 0;
    virtual void SetWritePosition(std::int32_t value) = 0;
    virtual void SetFileLabel(const std::string& path) = 0;
    virtual bool DeleteChecked() = 0;
    virtual void ProcessMessages() = 0;
    // A modal warning with one OK button, captioned "警告".
    virtual void ShowWarning(const std::string& text) = 0;
    // The batch's frame: show and raise the window, show or hide Cancel.
    virtual void ShowAndRaise() = 0;
    virtual void SetCancelVisible(bool visible) = 0;
    // A batch is about to run its first file: a window that paces its display starts afresh.
    virtual void BatchStarts() {}
    // A source was removed, its output being durable: for a window that keeps a log.
    virtual void SourceRemoved(const std::string& path) { (void)path; }

private:
    struct TFed;
    // A published output whose source waits for the group's sync (defined with the job).
    struct TPendingRemoval;
    // A group whose durability step runs on a thread of its own.
    struct TGroupInFlight;
    // Removed sources being closed on a thread of their own.
    struct TClosing;
    // One spelling per path, so that "a/./b" and "a//b" count as "a/b".
    static std::string Spelling(const std::string& path);
    TFileOutcome CompressFile(const std::string& path);
    // The three stages of one file: the source into the component; the member into the output;
    // the output into place, and the source out of it when asked.
    TFed FeedSource(class TSourceFile& source, IStream& face, std::uint64_t size);
    TFileOutcome WriteMember(const std::string& path, const std::string& spillFolder, TOutputFile& output,
                             IStream& face, std::uint64_t size, const TFed& fed);
    TFileOutcome Publish(std::unique_ptr<TSourceFile>& source, std::unique_ptr<TOutputFile>& output, const TFed& fed,
                         bool removeSource);
    // Every source waiting to go, the group already on its way to disk first; `withWindow` false
    // when there is no window left to keep answering or to warn in.
    void Flush(bool withWindow);
    // Whether a source waiting to go is `name` in `folder`.
    bool WaitingSourceAt(int folder, const std::string& name) const;
    // Publishes the output of a source that is to go, keeping it open, and queues the source for
    // its group, with the CRC-32 and length the output must hold. Empty, or why the publishing failed.
    std::string QueueRemoval(std::unique_ptr<class TSourceFile> source, std::unique_ptr<TOutputFile> output,
                             std::uint32_t crc, std::uint64_t length);
    // Fits the size of the groups to the descriptors the process has left; at a batch's start.
    void SizeGroups();
    // Whether the group waiting is big or old enough for its durability step.
    bool GroupDue() const;
    // Lets the sources waiting go before a file that will take long.
    void FlushBeforeFileOf(std::uint64_t size);
    // Starts the waiting group's durability step beside the window's thread, once the group
    // before it is done with.
    void SendGroup(bool withWindow);
    // Waits for the durability step of the group in flight, if any, then removes its sources.
    void FinishGroupInFlight(bool withWindow);
    // The same, only when that step is already over.
    void FinishGroupInFlightIfSynced();
    // Hands the removed sources still open over to be closed beside the window's thread.
    void StartClosing();
    // Each source's checks and removal, once its output is durable.
    void RemoveSources(std::vector<std::unique_ptr<TPendingRemoval>>& group, bool withWindow);

    // Every source's watch for writes; declared before the sources it watches, so it outlives them.
    TChangeWatch changes_;
    std::vector<std::unique_ptr<TPendingRemoval>> pending_;
    std::size_t groupFiles_;  // the most files a group holds
    std::uint64_t pendingBytes_ = 0;
    std::chrono::steady_clock::time_point oldestPending_;
    std::unique_ptr<TGroupInFlight> inFlight_;
    // Held while an output of a source to go takes its name and joins pending_, and by a group's
    // step while it syncs the last outputs in its folders and the folders themselves.
    std::mutex publishing_;
    // Removed sources still open: their last close, which frees their blocks, comes later and
    // beside the window's thread.
    std::vector<TFileDescriptor> closeLater_;
    std::unique_ptr<TClosing> closing_;
    bool inBatch_ = false;
    // The files this batch has done with their sources to go, by identity and by path as dropped:
    // a file dropped again (under the same or another name) is not done twice, which would
    // replace the output its first turn is about to let its source go for.
    std::set<std::pair<dev_t, ino_t>> doneFiles_;
    std::set<std::string> donePaths_;
    const TDurabilitySteps durability_;

    TTemporaryNames temporaries_;
};
