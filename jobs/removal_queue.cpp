// Sources to be deleted, in groups: the group gathering, the one on its way to disk, and the
// removals once a group's step is over.
#include "jobs/removal_queue.h"

#include "jobs/last_checks.h"
#include "jobs/output_file.h"
#include "jobs/source_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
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
// A file this large takes long enough on its own that the sources already waiting go first.
constexpr std::uint64_t kLongFile = 8 << 20;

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

TRemovalQueue::TRemovalQueue(const TJobView& view, const bool& canceled)
    : view_(view), canceled_(canceled), durability_(DurabilityStepsInEffect()), groupFiles_(kGroupFiles) {}

TRemovalQueue::~TRemovalQueue() {
    try {
        Flush(false);
    } catch (...) {
        // Nothing may escape a destructor; a source whose removal failed simply stays.
    }
}

void TRemovalQueue::SizeGroups() {
    // A group as large as the descriptors left allow, the window's reserve and the file under way
    // kept apart, and never smaller than one file. A limit so low that even that does not fit is
    // met by letting the waiting sources go whenever a descriptor cannot be had (TFileJob).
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

TFileOutcome TRemovalQueue::Queue(std::unique_ptr<TSourceFile> source, std::unique_ptr<TOutputFile> output,
                                 std::uint32_t crc, std::uint64_t length) {
    auto waiting = std::make_unique<TPendingRemoval>();
    // A folder that cannot be told is synced on its own. The output is in its source's folder.
    waiting->folderIdentity = source->FolderIdentity();
    waiting->source = std::move(source);
    waiting->output = std::move(output);
    waiting->crc = crc;
    waiting->length = length;
    return gathering_.PublishAndAdd(std::move(waiting));
}

void TRemovalQueue::BeforeFileOf(std::uint64_t size) {
    // The sources already waiting should not wait behind a long file too.
    if (size >= kLongFile) Flush(true);
}

void TRemovalQueue::AfterFile(bool inBatch) {
    if (!inBatch) {
        Flush(true);
    } else if (gathering_.Due(groupFiles_)) {
        SendGroup(true);
    } else if (inFlight_ && inFlight_->Over()) {
        // A group whose outputs are on disk by now lets its sources go at once, not with the next.
        FinishGroupInFlight(true);
    }
}

void TRemovalQueue::Flush(bool withWindow) {
    SendGroup(withWindow);
    FinishGroupInFlight(withWindow);
    closing_.Finish();
}

void TRemovalQueue::SendGroup(bool withWindow) {
    if (gathering_.Empty()) return;
    const TJobView* const view = withWindow ? &view_ : nullptr;
    // One group in flight at a time keeps the descriptors bounded and the groups in their order.
    // The group before goes to its removals once this one's step has started, so the disk keeps
    // busy meanwhile.
    const std::unique_ptr<TDurabilityStep> previous = std::move(inFlight_);
    if (previous) previous->Wait();
    // No step runs now: the new step takes the group whole, and watches the one gathering behind.
    auto group = std::make_unique<TDurabilityStep>(gathering_, durability_);
    if (!durability_.removeAfterSync) {
        if (previous) RemoveSources(previous->Removals(), view, canceled_, closing_);
        RemoveSources(group->Removals(), view, canceled_, closing_);
        group->Run();
        return;
    }
    group->Start();
    inFlight_ = std::move(group);
    if (previous) RemoveSources(previous->Removals(), view, canceled_, closing_);
    closing_.Start();
}

void TRemovalQueue::FinishGroupInFlight(bool withWindow) {
    if (!inFlight_) return;
    const std::unique_ptr<TDurabilityStep> group = std::move(inFlight_);
    group->Wait();
    RemoveSources(group->Removals(), withWindow ? &view_ : nullptr, canceled_, closing_);
    closing_.Start();
}

bool TRemovalQueue::WaitingSourceAt(int folder, const std::string& name) const {
    // Names first: the folders are looked at only for a source of the same name.
    std::optional<std::pair<dev_t, ino_t>> here;
    const auto waitsIn = [&](const TRemovalGroup& group) {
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
    return waitsIn(gathering_.Removals()) || (inFlight_ && waitsIn(inFlight_->Removals()));
}
