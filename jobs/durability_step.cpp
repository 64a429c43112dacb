// A group's durability step: each output's data first, all of them started together; then each
// folder once, which makes all its new names durable.
#include "jobs/durability_step.h"

#include "jobs/in_parallel.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

namespace {

void SyncOutputs(const std::vector<TPendingRemoval*>& outputs) noexcept {
    for (TPendingRemoval* waiting : outputs) waiting->output->StartWriteOut();
    InParallel(outputs.size(), [&](std::size_t i) {
        outputs[i]->syncError = outputs[i]->output->Sync();
        outputs[i]->synced = true;
    });
}

}  // namespace

TDurabilityStep::TDurabilityStep(TGatheringGroup& gathering, const TDurabilitySteps& steps)
    : removals_(gathering.Take()), steps_(steps), behind_(gathering) {
    for (const auto& waiting : removals_) {
        const auto known = std::find(folderIdentities_.begin(), folderIdentities_.end(), waiting->folderIdentity);
        waiting->folder = static_cast<std::size_t>(known - folderIdentities_.begin());
        if (known != folderIdentities_.end()) continue;
        folderIdentities_.push_back(waiting->folderIdentity);
        folders_.push_back(TFolder{waiting->output->Folder()});
    }
}

TDurabilityStep::~TDurabilityStep() { Wait(); }

void TDurabilityStep::Run() noexcept {
    if (steps_.syncOutputs) {
        std::vector<TPendingRemoval*> own;
        try {
            for (const auto& waiting : removals_)
                if (!waiting->synced) own.push_back(waiting.get());
        } catch (...) {
            for (const auto& waiting : removals_)
                if (!waiting->synced) waiting->syncError = ENOMEM;
        }
        SyncOutputs(own);
    }
    if (steps_.syncFolders) SyncFolders();
    for (const auto& waiting : removals_)
        if (waiting->syncError == 0 && folders_[waiting->folder].error != 0) {
            waiting->syncError = folders_[waiting->folder].error;
            waiting->folderSyncFailed = true;
        }
    over_.store(true, std::memory_order_release);
}

// A folder's sync makes every name in it durable, those too that the window's thread has given
// meanwhile to outputs of the next group; those outputs are synced first, so that no name is
// ever durable before its content. The last few of them and the folders are synced while the
// window's thread is kept from publishing more.
void TDurabilityStep::SyncFolders() noexcept {
    const bool outputs = steps_.syncOutputs;
    try {
        for (int pass = 0; outputs && pass < 4; ++pass) {
            const std::vector<TPendingRemoval*> late = behind_.UnsyncedIn(folderIdentities_);
            if (late.size() <= 1) break;
            SyncOutputs(late);
        }
        behind_.WithPublishingHeld(outputs ? &folderIdentities_ : nullptr, [&](const std::vector<TPendingRemoval*>& late) {
            if (outputs) SyncOutputs(late);
            InParallel(folders_.size(), [&](std::size_t i) {
                // EINVAL: a file system that cannot sync folders, its names durable on their own.
                if (::fsync(folders_[i].descriptor) != 0 && errno != EINVAL) folders_[i].error = errno;
            });
        });
    } catch (...) {
        // Not knowing what the folders hold, they are not synced, and the sources stay.
        for (TFolder& folder : folders_)
            if (folder.error == 0) folder.error = ENOMEM;
    }
}

void TDurabilityStep::Start() {
    try {
        step_ = std::thread([this] { Run(); });
    } catch (...) {
        Run();  // no thread to be had: the step is made here and now
    }
}

void TDurabilityStep::Wait() {
    if (step_.joinable()) step_.join();
}
