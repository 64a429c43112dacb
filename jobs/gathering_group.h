// The group of sources to be deleted that is still gathering, and the lock under which their
// outputs take their names.
#pragma once

#include "jobs/pending_removal.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

// The sources join the group on the window's thread, each in the same hold of the naming lock in
// which its output took its name (TRemovalQueue::AfterFile). The one other thread that looks
// at the group is the step of the group before, which syncs those of its outputs that are in the
// step's folders before the folders themselves: it finds them only under the naming lock
// (UnsyncedIn, WithPublishingHeld) and writes nothing of them but their sync results, which are
// read only by the next group's step, started once this one has been waited for.
class TGatheringGroup {
public:
    using TFolders = std::vector<std::pair<dev_t, ino_t>>;

    // `naming`: the removal queue's lock, under which outputs whose sources are to go take their
    // names and join this group.
    explicit TGatheringGroup(std::mutex& naming) : naming_(naming) {}

    // Takes in the source of `sealed`, whose output has just taken its name; only with the naming
    // lock held, the same hold the naming was made in. Cannot fail.
    void Add(TSealedOutput& sealed) noexcept;
    // Whether the group is big or old enough for its durability step (the window's thread).
    bool Due(std::size_t mostFiles) const;
    bool Empty() const { return removals_.empty(); }
    // The group as it stands, taken away under the lock; the group gathers afresh.
    TRemovalGroup Take();

    // For the step of the group before: the outputs here, in one of `folders`, not yet synced.
    std::vector<TPendingRemoval*> UnsyncedIn(const TFolders& folders);
    // The same (none when `folders` is null), handed to `work` while no output can take its
    // name, so that no name is made durable by the folders' sync before its output's content.
    template <class Work>
    void WithPublishingHeld(const TFolders* folders, const Work& work) {
        const std::lock_guard<std::mutex> lock(naming_);
        work(folders ? UnsyncedHeld(*folders) : std::vector<TPendingRemoval*>{});
    }

private:
    std::vector<TPendingRemoval*> UnsyncedHeld(const TFolders& folders) const;

    // The queue's: held while an output whose source is to go takes its name and joins the group,
    // and by the step of the group before while it looks for and syncs the last outputs in
    // its folders and the folders.
    std::mutex& naming_;
    TRemovalGroup removals_;
    std::uint64_t bytes_ = 0;                          // of the outputs in the group
    std::chrono::steady_clock::time_point oldest_;  // when its first output joined
};
