// The group of sources to be deleted that is still gathering, and the lock its outputs are
// published under.
#pragma once

#include "jobs/file_outcome.h"
#include "jobs/pending_removal.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The outputs join the group on the window's thread as they are published. The one other thread
// that looks at it is the step of the group before, which syncs those of its outputs that are in
// the step's folders before the folders themselves: it finds them only under the lock (UnsyncedIn,
// WithPublishingHeld) and writes nothing of them but their sync results, which are read only by
// the next group's step, started once this one has been waited for.
class TGatheringGroup {
public:
    using TFolders = std::vector<std::pair<dev_t, ino_t>>;

    // Publishes the output of `waiting`, keeping it open, and adds it to the group, between two
    // syncs of a step that may be syncing this very folder. Empty, or why the publishing failed.
    TFileOutcome PublishAndAdd(std::unique_ptr<TPendingRemoval> waiting);
    // Whether the group is big or old enough for its durability step (the window's thread).
    bool Due(std::size_t mostFiles) const;
    bool Empty() const { return removals_.empty(); }
    // The group as it stands, taken away under the lock; the group gathers afresh.
    TRemovalGroup Take();
    // The window's thread alone: the sources waiting in this group.
    const TRemovalGroup& Removals() const { return removals_; }

    // For the step of the group before: the outputs here, in one of `folders`, not yet synced.
    std::vector<TPendingRemoval*> UnsyncedIn(const TFolders& folders);
    // The same (none when `folders` is null), handed to `work` while no output can take its
    // name, so that no name is made durable by the folders' sync before its output's content.
    template <class Work>
    void WithPublishingHeld(const TFolders* folders, const Work& work) {
        const std::lock_guard<std::mutex> lock(publishing_);
        work(folders ? UnsyncedHeld(*folders) : std::vector<TPendingRemoval*>{});
    }

private:
    std::vector<TPendingRemoval*> UnsyncedHeld(const TFolders& folders) const;

    // Held while an output takes its name and joins the group, and by the step of the group
    // before while it looks for and syncs the last outputs in its folders and the folders.
    std::mutex publishing_;
    TRemovalGroup removals_;
    std::uint64_t bytes_ = 0;                          // of the outputs in the group
    std::chrono::steady_clock::time_point oldest_;  // when its first output joined
};
