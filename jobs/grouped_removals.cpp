// Sources to be deleted, in groups: one durability step for the outputs of a whole group, then
// each source's checks and its removal.
//
// The step is nearly all waiting on the disk, so it runs on a thread of its own while the window's
// thread compresses the next group; everything a user can see or stop (the read-back, the checks,
// the removals, the warnings) stays on the window's thread, after the step is over.
#include "jobs/compression_jobs.h"
#include "jobs/member_check.h"
#include "jobs/output_file.h"
#include "jobs/progress_scale.h"
#include "jobs/source_file.h"
#include "platform/texts.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

namespace {

// A group's one durability step costs about what one file's own syncs did, so a group is made as
// large as the rest allows: its descriptors stay well inside the usual limit of 1024, its
// read-back stays a blink, and no source waits much longer than half a second for it. Beside the
// next group's compressing, 64 files do as well as 128, and 32 are slower.
constexpr std::size_t kGroupFiles = 64;
// What a file of a group holds at worst: its source, its folder and its output while it gathers
// and again while its group is in flight (two groups at a time), and its source once more while
// the group before is being closed.
constexpr std::size_t kDescriptorsPerGroupFile = 7;
// The file under way: its source, folder and temporary, the body's overflow, a listing of the
// folder for stale temporaries, and one to spare.
constexpr std::size_t kDescriptorsPerFileUnderWay = 6;
// Left to the window for what it opens during a batch: fonts, icons, a message box's resources.
constexpr std::size_t kDescriptorsForWindow = 8;
constexpr std::uint64_t kGroupBytes = 16 << 20;
constexpr auto kGroupAge = std::chrono::milliseconds(500);
// A file this large takes long enough on its own that the sources already waiting go first.
constexpr std::uint64_t kLongFile = 8 << 20;
// Each fsync waits for its own flush of the disk's cache, and so, where freed blocks are
// discarded at once, does each last close of a removed file; calls in flight together share that
// wait. So the syncs of a step, and those closes, are spread over a few threads.
constexpr std::size_t kStepThreads = 4;

// Runs work(i) for every i below count, on the calling thread and on up to kStepThreads - 1 more.
// `work` must not throw.
template <class Work>
void InParallel(std::size_t count, const Work& work) {
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        for (std::size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(kStepThreads);
        while (helpers.size() + 1 < kStepThreads && helpers.size() + 1 < count) helpers.emplace_back(drain);
    } catch (...) {
        // No more threads to be had: those there are do the same work.
    }
    drain();
    for (auto& helper : helpers) helper.join();
}

// The descriptors open now, counted in /proc/self/fd (less the listing's own), or else by
// asking each number up to `limit`.
std::size_t DescriptorsInUse(std::size_t limit) {
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        std::size_t count = 0;
        while (const dirent* entry = ::readdir(listing))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(listing);
        return count > 0 ? count - 1 : 0;
    }
    std::size_t count = 0;
    for (std::size_t fd = 0; fd < std::min<std::size_t>(limit, 1 << 16); ++fd)
        if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
    return count;
}

void CloseAll(std::vector<TFileDescriptor>& files) {
    InParallel(files.size(), [&](std::size_t i) { files[i].Close(); });
    files.clear();
}

}  // namespace

// What a source to be deleted keeps while it waits for its group's sync: its folder and identity,
// and the published output, still open, with the CRC-32 and length it must hold.
struct TCompressionJobs::TPendingRemoval {
    std::unique_ptr<TSourceFile> source;
    std::unique_ptr<TOutputFile> output;
    std::uint32_t crc = 0;
    std::uint64_t length = 0;
    std::pair<dev_t, ino_t> folderIdentity;  // of its folder, which may be open under several descriptors
    std::size_t folder = 0;                  // its folder among the group's
    bool synced = false;                     // the output's sync is made (maybe by the group before's step)
    int syncError = 0;                       // of the output's sync, else of its folder's: the source stays
    bool folderSyncFailed = false;           // syncError is its folder's
};

// A group and its durability step: the sync of each output, then once of each folder concerned.
// The step's thread touches nothing but the descriptors and the errno slots, and the group still
// gathering only under the lock; the window's thread touches the group again only once it has
// waited for the step.
struct TCompressionJobs::TGroupInFlight {
    TCompressionJobs& jobs;
    std::vector<std::unique_ptr<TPendingRemoval>> removals;
    std::vector<int> folders;  // one descriptor of each folder concerned
    std::vector<std::pair<dev_t, ino_t>> folderIdentities;
    std::vector<int> folderErrors;
    const TDurabilitySteps steps;
    std::thread step;
    std::atomic<bool> over{false};

    TGroupInFlight(TCompressionJobs& owner, std::vector<std::unique_ptr<TPendingRemoval>> group)
        : jobs(owner), removals(std::move(group)), steps(owner.durability_) {
        for (const auto& waiting : removals) {
            const auto known = std::find(folderIdentities.begin(), folderIdentities.end(), waiting->folderIdentity);
            waiting->folder = static_cast<std::size_t>(known - folderIdentities.begin());
            if (known != folderIdentities.end()) continue;
            folderIdentities.push_back(waiting->folderIdentity);
            folders.push_back(waiting->output->Folder());
        }
        folderErrors.assign(folders.size(), 0);
    }
    ~TGroupInFlight() { Wait(); }

    // Each output's data first, all of them started together; then each folder once, which makes
    // all its new names durable.
    void MakeDurable() noexcept {
        if (steps.syncOutputs) {
            std::vector<TPendingRemoval*> own;
            try {
                for (const auto& waiting : removals)
                    if (!waiting->synced) own.push_back(waiting.get());
            } catch (...) {
                for (const auto& waiting : removals)
                    if (!waiting->synced) waiting->syncError = ENOMEM;
            }
            SyncOutputs(own);
        }
        if (steps.syncFolders) SyncFolders();
        for (const auto& waiting : removals)
            if (waiting->syncError == 0 && folderErrors[waiting->folder] != 0) {
                waiting->syncError = folderErrors[waiting->folder];
                waiting->folderSyncFailed = true;
            }
    }
    static void SyncOutputs(const std::vector<TPendingRemoval*>& outputs) noexcept {
        for (TPendingRemoval* waiting : outputs) waiting->output->StartWriteOut();
        InParallel(outputs.size(), [&](std::size_t i) {
            outputs[i]->syncError = outputs[i]->output->Sync();
            outputs[i]->synced = true;
        });
    }
    // A folder's sync makes every name in it durable, those too that the window's thread has given
    // meanwhile to outputs of the next group; those outputs are synced first, so that no name is
    // ever durable before its content. The last few of them and the folders are synced while the
    // window's thread is kept from publishing more.
    void SyncFolders() noexcept {
        const bool outputs = steps.syncOutputs;
        try {
            for (int pass = 0; outputs && pass < 4; ++pass) {
                std::vector<TPendingRemoval*> late;
                {
                    const std::lock_guard<std::mutex> lock(jobs.publishing_);
                    late = LateOutputs();
                }
                if (late.size() <= 1) break;
                SyncOutputs(late);
            }
            const std::lock_guard<std::mutex> lock(jobs.publishing_);
            if (outputs) SyncOutputs(LateOutputs());
            InParallel(folders.size(), [&](std::size_t i) {
                // EINVAL: a file system that cannot sync folders, its names durable on their own.
                if (::fsync(folders[i]) != 0 && errno != EINVAL) folderErrors[i] = errno;
            });
        } catch (...) {
            // Not knowing what the folders hold, they are not synced, and the sources stay.
            for (int& error : folderErrors)
                if (error == 0) error = ENOMEM;
        }
    }
    // The outputs of the group still gathering that are in these folders and not yet synced; with
    // the lock held.
    std::vector<TPendingRemoval*> LateOutputs() const {
        std::vector<TPendingRemoval*> late;
        for (const auto& waiting : jobs.pending_)
            if (!waiting->synced && std::find(folderIdentities.begin(), folderIdentities.end(),
                                              waiting->folderIdentity) != folderIdentities.end())
                late.push_back(waiting.get());
        return late;
    }
    void Run() noexcept {
        MakeDurable();
        over.store(true, std::memory_order_release);
    }
    void Start() {
        try {
            step = std::thread([this] { Run(); });
        } catch (...) {
            Run();  // no thread to be had: the step is made here and now
        }
    }
    bool Over() const { return over.load(std::memory_order_acquire); }
    void Wait() {
        if (step.joinable()) step.join();
    }
};

TCompressionJobs::TCompressionJobs() : TCompressionJobs(TDurabilitySteps{}) {}

void TCompressionJobs::SizeGroups() {
    // A group as large as the descriptors left allow, the window's reserve and the file under way
    // kept apart, and never smaller than one file. A limit so low that even that does not fit is
    // met by letting the waiting sources go whenever a descriptor cannot be had (DeflateFile).
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
        groupFiles_ = kGroupFiles;
        return;
    }
    const auto limit = static_cast<std::size_t>(files.rlim_cur);
    const std::size_t kept = DescriptorsInUse(limit) + kDescriptorsForWindow + kDescriptorsPerFileUnderWay;
    const std::size_t room = limit > kept ? limit - kept : 0;
    groupFiles_ = std::clamp<std::size_t>(room / kDescriptorsPerGroupFile, 1, kGroupFiles);
}

TCompressionJobs::TCompressionJobs(const TDurabilitySteps& durability)
    : groupFiles_(kGroupFiles), durability_(durability) {}

TCompressionJobs::~TCompressionJobs() {
    try {
        Flush(false);
    } catch (...) {
        // Nothing may escape a destructor; a source whose removal failed simply stays.
    }
}

std::string TCompressionJobs::QueueRemoval(std::unique_ptr<TSourceFile> source, std::unique_ptr<TOutputFile> output,
                                           std::uint32_t crc, std::uint64_t length) {
    auto waiting = std::make_unique<TPendingRemoval>();
    // A folder that cannot be told is synced on its own.
    struct stat folder {};
    waiting->folderIdentity = ::fstat(output->Folder(), &folder) == 0
                                  ? std::make_pair(folder.st_dev, folder.st_ino)
                                  : std::make_pair(dev_t{0}, static_cast<ino_t>(output->Folder()));
    waiting->source = std::move(source);
    waiting->output = std::move(output);
    waiting->crc = crc;
    waiting->length = length;
    // A group's step may be about to sync this very folder: the output takes its name between
    // two of those syncs, and is then among those the step looks for.
    const std::lock_guard<std::mutex> lock(publishing_);
    pending_.reserve(pending_.size() + 1);  // nothing can fail once the output has its name
    if (std::string failure = waiting->output->Publish(true); !failure.empty()) return failure;
    pendingBytes_ += waiting->output->Written();
    if (pending_.empty()) oldestPending_ = std::chrono::steady_clock::now();
    pending_.push_back(std::move(waiting));
    return {};
}

bool TCompressionJobs::GroupDue() const {
    return !pending_.empty() && (pending_.size() >= groupFiles_ || pendingBytes_ >= kGroupBytes ||
                                 std::chrono::steady_clock::now() - oldestPending_ >= kGroupAge);
}

void TCompressionJobs::FlushBeforeFileOf(std::uint64_t size) {
    // The sources already waiting should not wait behind a long file too.
    if (size >= kLongFile) FlushRemovals();
}

void TCompressionJobs::FlushRemovals() { Flush(true); }

// The last closes of removed sources, on a thread of their own: nothing waits for them but the
// end of the flush, and one batch of them at a time.
struct TCompressionJobs::TClosing {
    std::vector<TFileDescriptor> files;
    std::thread thread;

    void Wait() {
        if (thread.joinable()) thread.join();
    }
    ~TClosing() { Wait(); }
};

void TCompressionJobs::Flush(bool withWindow) {
    SendGroup(withWindow);
    FinishGroupInFlight(withWindow);
    if (closing_) closing_->Wait();
    CloseAll(closeLater_);
}

void TCompressionJobs::SendGroup(bool withWindow) {
    if (pending_.empty()) return;
    // One group in flight at a time keeps the descriptors bounded and the groups in their order.
    // The group before goes to its removals once this one's step has started, so the disk keeps
    // busy meanwhile.
    const std::unique_ptr<TGroupInFlight> previous = std::move(inFlight_);
    if (previous) previous->Wait();
    std::unique_ptr<TGroupInFlight> group;
    {
        const std::lock_guard<std::mutex> lock(publishing_);
        group = std::make_unique<TGroupInFlight>(*this, std::move(pending_));
        pending_.clear();
        pendingBytes_ = 0;
    }
    if (!group->steps.removeAfterSync) {
        if (previous) RemoveSources(previous->removals, withWindow);
        RemoveSources(group->removals, withWindow);
        group->Run();
        return;
    }
    group->Start();
    inFlight_ = std::move(group);
    if (previous) RemoveSources(previous->removals, withWindow);
    StartClosing();
}

void TCompressionJobs::FinishGroupInFlight(bool withWindow) {
    if (!inFlight_) return;
    const std::unique_ptr<TGroupInFlight> group = std::move(inFlight_);
    group->Wait();
    RemoveSources(group->removals, withWindow);
    StartClosing();
}

void TCompressionJobs::FinishGroupInFlightIfSynced() {
    if (inFlight_ && inFlight_->Over()) FinishGroupInFlight(true);
}

void TCompressionJobs::StartClosing() {
    if (closeLater_.empty()) return;
    if (closing_) closing_->Wait();
    closing_ = std::make_unique<TClosing>();
    closing_->files = std::move(closeLater_);
    closeLater_.clear();
    try {
        closing_->thread = std::thread([files = &closing_->files] { CloseAll(*files); });
    } catch (...) {
        CloseAll(closing_->files);  // no thread to be had: closed here and now
    }
}

void TCompressionJobs::RemoveSources(std::vector<std::unique_ptr<TPendingRemoval>>& group, bool withWindow) {
    const auto warn = [&](const std::string& text) {
        if (withWindow)
            ShowWarning(text);
        else
            std::fprintf(stderr, "%s\n", text.c_str());
    };
    // Only a cancel during this step stops it: one from before ended the batch after files whose
    // outputs are complete, and their sources go as promised.
    const bool canceledBefore = Canceled;
    for (const auto& waiting : group) {
        TSourceFile& source = *waiting->source;
        TOutputFile& output = *waiting->output;
        if (waiting->syncError != 0) {
            warn(texts::PublishFailed(output.ShownName(),
                                      waiting->folderSyncFailed ? texts::TPublishStep::FolderSync
                                                                : texts::TPublishStep::Sync,
                                      waiting->syncError));
            continue;
        }
        const std::uint64_t outputSize = output.Written();
        const TProgressScale scale(outputSize);
        if (withWindow) {
            SetFileLabel(source.Path());
            SetReadMax(scale(outputSize));
            SetReadPosition(0);
        }
        const TReadBackResult check =
            VerifyMember(output.Handle(), waiting->crc, waiting->length, [&](std::uint64_t done) {
                if (!withWindow) return true;
                SetReadPosition(scale(done));
                ProcessMessages();
                return canceledBefore || !Canceled;
            });
        if (check.stopped) break;
        if (check.problem) {
            warn(texts::NotDeletedReadBack(source.Path(), output.ShownName(), *check.problem, check.error));
            continue;
        }
        if (!output.StillAtItsName()) {
            warn(texts::NotDeletedOutputReplaced(source.Path(), output.ShownName()));
            continue;
        }
        if (const int error = output.Close(); error != 0) {
            warn(texts::PublishFailed(output.ShownName(), texts::TPublishStep::Close, error));
            continue;
        }
        // The last look, and right after it the deletion.
        int lookError = 0;
        const TSourceFile::TLastLook look = source.LookBeforeRemoval(
            waiting->crc, waiting->length,
            [&] {
                if (!withWindow) return true;
                ProcessMessages();
                return canceledBefore || !Canceled;
            },
            lookError);
        if (look == TSourceFile::TLastLook::Stopped) break;
        if (look == TSourceFile::TLastLook::CannotTell) {
            warn(texts::NotDeletedUnverified(source.Path(), lookError));
            continue;
        }
        if (look == TSourceFile::TLastLook::Changed) {
            warn(texts::NotDeletedChanged(source.Path()));
            continue;
        }
        if (const int error = source.Remove(); error != 0) {
            warn(texts::DeleteFailed(source.Path(), error));
            continue;
        }
        // Still open where that is harmless: the close that frees its blocks comes later.
        if (TFileDescriptor file = source.TakeFile(); file.Valid()) closeLater_.push_back(std::move(file));
        if (withWindow) SourceRemoved(source.Path());
    }
}

bool TCompressionJobs::WaitingSourceAt(int folder, const std::string& name) const {
    // Names first: the folders are looked at only for a source of the same name.
    std::optional<std::pair<dev_t, ino_t>> here;
    const auto waitsIn = [&](const std::vector<std::unique_ptr<TPendingRemoval>>& group) {
        for (const auto& waiting : group) {
            if (waiting->source->Name() != name) continue;
            if (!here) {
                struct stat identity {};
                if (::fstat(folder, &identity) != 0) return true;  // unsure: as if it were
                here = std::make_pair(identity.st_dev, identity.st_ino);
            }
            if (waiting->folderIdentity == *here || waiting->folderIdentity.first == 0) return true;
        }
        return false;
    };
    return waitsIn(pending_) || (inFlight_ && waitsIn(inFlight_->removals));
}
