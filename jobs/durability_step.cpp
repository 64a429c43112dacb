// A group's durability step. Where one syncfs makes a whole file system durable (ext4, XFS,
// Btrfs) it is bought once for every output and folder on it, and costs about what one file's
// fsync does; elsewhere each output's data is synced, all of them started together, then each
// folder once, which makes all its new names durable.
#include "jobs/durability_step.h"

#include "jobs/file_system_kind.h"
#include "jobs/in_parallel.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace {

void SyncOutputs(const std::vector<TPendingRemoval*>& outputs) noexcept {
    for (TPendingRemoval* waiting : outputs) waiting->output->StartWriteOut();
    InParallel(outputs.size(), [&](std::size_t i) {
        outputs[i]->syncError = outputs[i]->output->Sync();
        outputs[i]->synced = true;
    });
}

// A file system of unknown kind is synced file by file, which every one honours.
bool SyncedWhole(int folder) {
    struct statfs where {};
    return ::fstatfs(folder, &where) == 0 && OneSyncMakesAllDurable(where);
}

}  // namespace

TDurabilityStep::TDurabilityStep(TGatheringGroup& gathering) : removals_(gathering.Take()), behind_(gathering) {
    ownOutputs_.reserve(removals_.size());
    for (const auto& waiting : removals_) {
        const auto known = std::find(folderIdentities_.begin(), folderIdentities_.end(), waiting->folderIdentity);
        waiting->folder = static_cast<std::size_t>(known - folderIdentities_.begin());
        if (known != folderIdentities_.end()) continue;
        const int descriptor = waiting->output->Folder();
        const bool whole = SyncedWhole(descriptor);
        folderIdentities_.push_back(waiting->folderIdentity);
        folders_.push_back(TFolder{descriptor, whole});
        if (!whole) {
            foldersSyncedOneByOne_.push_back(waiting->folderIdentity);
            continue;
        }
        const dev_t device = waiting->folderIdentity.first;
        if (std::none_of(fileSystems_.begin(), fileSystems_.end(), [&](const TFileSystem& f) { return f.device == device; }))
            fileSystems_.push_back(TFileSystem{device, descriptor});
    }
}

TDurabilityStep::~TDurabilityStep() { Wait(); }

void TDurabilityStep::Run() noexcept {
    SyncOutputsOneByOne();
    SyncFoldersAndFileSystems();
    TakeFileSystemsResults();
    for (const auto& waiting : removals_)
        if (waiting->syncError == 0 && folders_[waiting->folder].error != 0) {
            waiting->syncError = folders_[waiting->folder].error;
            waiting->folderSyncFailed = true;
        }
    over_.store(true, std::memory_order_release);
}

void TDurabilityStep::SyncOutputsOneByOne() noexcept {
    // Within the room had for the whole group: no allocation on this thread.
    ownOutputs_.clear();
    for (const auto& waiting : removals_)
        if (!waiting->synced && !folders_[waiting->folder].wholeFileSystem) ownOutputs_.push_back(waiting.get());
    SyncOutputs(ownOutputs_);
}

// A folder's sync, and a file system's, make every name in it durable, those too that the
// window's thread has given meanwhile to outputs of the next group. So no output takes its name
// while they run: a syncfs writes every file's data out before it commits the names, and the
// outputs synced one by one that took their names before are synced first, the last few of them
// with the publishing held, so that no name is ever durable before its content. After a syncfs
// each folder is synced still: nearly free by then, it holds where a file system commits its
// folders apart from its journal (ext4 made without one).
void TDurabilityStep::SyncFoldersAndFileSystems() noexcept {
    try {
        for (int pass = 0; !foldersSyncedOneByOne_.empty() && pass < 4; ++pass) {
            const std::vector<TPendingRemoval*> late = behind_.UnsyncedIn(foldersSyncedOneByOne_);
            if (late.size() <= 1) break;
            SyncOutputs(late);
        }
        behind_.WithPublishingHeld(&foldersSyncedOneByOne_, [&](const std::vector<TPendingRemoval*>& late) {
            SyncOutputs(late);
            InParallel(fileSystems_.size(), [&](std::size_t i) {
                if (::syncfs(fileSystems_[i].descriptor) != 0) fileSystems_[i].error = errno;
            });
            InParallel(folders_.size(), [&](std::size_t i) {
                // EINVAL: a file system that cannot sync folders, its names durable on their own.
                if (::fsync(folders_[i].descriptor) != 0 && errno != EINVAL) folders_[i].error = errno;
            });
        });
    } catch (const std::bad_alloc&) {
        // The top of the step's thread, where nothing may pass: a shortage in looking for the late
        // outputs becomes each folder's failure value (ENOMEM), so its sources stay, each with
        // its warning. Not knowing what the folders hold, they are not synced.
        for (TFolder& folder : folders_)
            if (folder.error == 0) folder.error = ENOMEM;
    }
}

// A syncfs says only that some write-back on the file system failed, maybe another program's;
// each output's own write-back, over by now, says whether it was its own.
void TDurabilityStep::TakeFileSystemsResults() noexcept {
    for (const auto& waiting : removals_) {
        if (!folders_[waiting->folder].wholeFileSystem) continue;
        const dev_t device = waiting->folderIdentity.first;
        const auto fileSystem = std::find_if(fileSystems_.begin(), fileSystems_.end(),
                                             [&](const TFileSystem& f) { return f.device == device; });
        waiting->syncError = fileSystem->error != 0 ? fileSystem->error : waiting->output->WaitWrittenOut();
        waiting->synced = true;
    }
}

void TDurabilityStep::Start() {
    // Without a thread of its own, the step is made here and now.
    if (!StartThread(step_, [this] { Run(); })) Run();
}

void TDurabilityStep::Wait() {
    if (step_.joinable()) step_.join();
}
