// The group of sources to be deleted still gathering: its sources joining it, and when it is due.
#include "jobs/gathering_group.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace {

// A group's one durability step costs about what one file's own syncs did, so a group is made as
// large as the rest allows (the number of files is the queue's to say, from the descriptors): no
// source waits much longer than half a second for it.
constexpr std::uint64_t kGroupBytes = 16 << 20;
constexpr auto kGroupAge = std::chrono::milliseconds(500);

}  // namespace

void TGatheringGroup::Add(TSealedOutput& sealed) noexcept {
    // A group's step may be about to sync this very folder: the output took its name between two
    // of those syncs, and is among those the step looks for from now on.
    bytes_ += sealed.Waiting().output->Written();
    if (removals_.empty()) oldest_ = std::chrono::steady_clock::now();
    removals_.splice(removals_.end(), sealed.removal);
}

bool TGatheringGroup::Due(std::size_t mostFiles) const {
    return !removals_.empty() && (removals_.size() >= mostFiles || bytes_ >= kGroupBytes ||
                                  std::chrono::steady_clock::now() - oldest_ >= kGroupAge);
}

TRemovalGroup TGatheringGroup::Take() {
    const std::lock_guard<std::mutex> lock(naming_);
    TRemovalGroup group = std::move(removals_);
    removals_.clear();
    bytes_ = 0;
    return group;
}

std::vector<TPendingRemoval*> TGatheringGroup::UnsyncedIn(const TFolders& folders) {
    const std::lock_guard<std::mutex> lock(naming_);
    return UnsyncedHeld(folders);
}

std::vector<TPendingRemoval*> TGatheringGroup::UnsyncedHeld(const TFolders& folders) const {
    std::vector<TPendingRemoval*> late;
    for (const auto& waiting : removals_)
        if (!waiting->synced && std::find(folders.begin(), folders.end(), waiting->folderIdentity) != folders.end())
            late.push_back(waiting.get());
    return late;
}
