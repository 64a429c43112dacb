// Sources to be deleted, in groups: the group gathering, the one on its way to disk, and the
// removals once a group's step is over.
#include "jobs/removal_queue.h"

#include "jobs/last_checks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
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

}  // namespace

TRemovalQueue::TRemovalQueue(const TJobView& view, const bool& canceled, std::mutex& naming)
    : view_(view),
      canceled_(canceled),
      groupFiles_(kGroupFiles),
      gathering_(naming) {}

TRemovalQueue::~TRemovalQueue() { FlushWithoutWindow(); }

void TRemovalQueue::SizeGroups() {
    // A group as large as the descriptors left allow, the window's reserve and the file under way
    // kept apart, and never smaller than one file. A limit so low that even that does not fit is
    // met by letting the waiting sources go whenever a descriptor cannot be had (TDropBatch).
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

TFileFailures TRemovalQueue::AfterFile(TReadyToGo* ready, bool inBatch) {
    // First of all, since the naming lock it holds keeps the step in flight from its end.
    if (ready) gathering_.Add(*ready);
    TFileFailures failures;
    if (!inBatch) {
        Flush(&view_, failures);
    } else if (gathering_.Due(groupFiles_)) {
        SendGroup(&view_, failures);
    } else if (inFlight_ && inFlight_->Over()) {
        // A group whose outputs are on disk by now lets its sources go at once, not with the next.
        FinishGroupInFlight(&view_, failures);
    }
    return failures;
}

TFileFailures TRemovalQueue::Flush() {
    TFileFailures failures;
    Flush(&view_, failures);
    return failures;
}

void TRemovalQueue::FlushWithoutWindow() noexcept {
    TFileFailures failures;
    try {
        Flush(nullptr, failures);
    } catch (...) {
        // Nothing may escape here; a source whose removal failed simply stays.
    }
    for (const TFileFailure& failure : failures) {
        try {
            std::fprintf(stderr, "%s\n", WarningOf(failure).c_str());
        } catch (...) {}
    }
}

void TRemovalQueue::Flush(const TJobView* view, TFileFailures& failures) {
    SendGroup(view, failures);
    FinishGroupInFlight(view, failures);
    closing_.Finish();
}

void TRemovalQueue::Remove(const TDurabilityStep& group, const TJobView* view, TFileFailures& failures) {
    TFileFailures found = RemoveSources(group.Removals(), view, canceled_, closing_);
    failures.insert(failures.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

void TRemovalQueue::SendGroup(const TJobView* view, TFileFailures& failures) {
    if (gathering_.Empty()) return;
    // One group in flight at a time keeps the descriptors bounded and the groups in their order.
    // The group before goes to its removals once this one's step has started, so the disk keeps
    // busy meanwhile.
    const std::unique_ptr<TDurabilityStep> previous = std::move(inFlight_);
    if (previous) previous->Wait();
    // No step runs now: the new step takes the group whole, and watches the one gathering behind.
    auto group = std::make_unique<TDurabilityStep>(gathering_);
    group->Start();
    inFlight_ = std::move(group);
    if (previous) Remove(*previous, view, failures);
    closing_.Start();
}

void TRemovalQueue::FinishGroupInFlight(const TJobView* view, TFileFailures& failures) {
    if (!inFlight_) return;
    const std::unique_ptr<TDurabilityStep> group = std::move(inFlight_);
    group->Wait();
    Remove(*group, view, failures);
    closing_.Start();
}
