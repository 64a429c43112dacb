// Sources to be deleted, in groups: where each goes and every check before it. Its output takes
// its name and joins the group gathering; the group goes to disk in one durability step; then each
// source is read back, looked at once more and removed.
#include "jobs/removal_queue.h"

#include "jobs/member_check.h"
#include "jobs/progress_scale.h"
#include "jobs/texts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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

TRemovalQueue::TRemovalQueue(IProgressView& progress, IUserInteraction& user, IBatchEvents& events,
                             const bool& canceled)
    : progress_(progress),
      user_(user),
      events_(events),
      canceled_(canceled),
      groupFiles_(kGroupFiles),
      gathering_(naming_) {}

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

TRemovalQueue::TAfterFile TRemovalQueue::AfterFile(TSealedOutput* sealed, bool inBatch) {
    TAfterFile after;
    // First of all, so that the step in flight, which may be about to sync this very folder,
    // finds the output among the late ones once it has its name.
    if (sealed) after.named = NameAndGather(*sealed, after.failures);
    if (!inBatch) {
        Flush(after.failures);
    } else if (gathering_.Due(groupFiles_)) {
        SendGroup(after.failures);
    } else if (inFlight_ && inFlight_->Over()) {
        // A group whose outputs are on disk by now lets its sources go at once, not with the next.
        FinishGroupInFlight(after.failures);
    }
    return after;
}

bool TRemovalQueue::NameAndGather(TSealedOutput& sealed, TFileFailures& failures) {
    // The step of the group before looks for late outputs in its folders, and syncs the folders,
    // only under this lock: an output's name is given and the output is in the group it looks
    // into within one hold, so no name is made durable by a folder's sync before its content.
    // Everything the output needs in the group was made before (TSealedOutput), so nothing after
    // the naming can fail.
    const std::lock_guard<std::mutex> lock(naming_);
    if (TFileOutcome failure = sealed.Waiting().output->Publish(true)) {
        failures.push_back(std::move(*failure));
        return false;
    }
    gathering_.Add(sealed);
    return true;
}

TFileFailures TRemovalQueue::Flush() {
    TFileFailures failures;
    Flush(failures);
    return failures;
}

void TRemovalQueue::Flush(TFileFailures& failures) {
    SendGroup(failures);
    FinishGroupInFlight(failures);
    closing_.Finish();
}

void TRemovalQueue::SendGroup(TFileFailures& failures) {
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
    if (previous) RemoveSources(previous->Removals(), failures);
    closing_.Start();
}

void TRemovalQueue::FinishGroupInFlight(TFileFailures& failures) {
    if (!inFlight_) return;
    const std::unique_ptr<TDurabilityStep> group = std::move(inFlight_);
    group->Wait();
    RemoveSources(group->Removals(), failures);
    closing_.Start();
}

void TRemovalQueue::RemoveSources(const TRemovalGroup& group, TFileFailures& failures) {
    // A source that fails a check stays, with its failure.
    const auto stays = [&](TFileFailure failure) { failures.push_back(std::move(failure)); };
    // Only a cancel during this step stops it: one from before ended the batch after files whose
    // outputs are complete, and their sources go as promised.
    const bool canceledBefore = canceled_;
    for (const auto& waiting : group) {
        TSourceFile& source = *waiting->source;
        TOutputFile& output = *waiting->output;
        if (waiting->syncError != 0) {
            const auto step = waiting->folderSyncFailed ? texts::TPublishStep::FolderSync : texts::TPublishStep::Sync;
            stays(TFileFailure(TFailed::Publish, output.ShownName(),
                               TFailureCause::Publishing(step, waiting->syncError)));
            continue;
        }
        const std::uint64_t outputSize = output.Written();
        const TProgressScale scale(outputSize);
        progress_.SetFileLabel(source.Path());
        progress_.SetReadMax(scale(outputSize));
        progress_.SetReadPosition(0);
        // A stop said by `goOn` ends the step; the failure it leaves is not this source's to tell.
        bool stopped = false;
        const auto goOn = [&] {
            user_.ProcessMessages();
            stopped = !canceledBefore && canceled_;
            return !stopped;
        };
        TFileOutcome check = VerifyMember(
            output.Handle(), waiting->crc, waiting->length,
            [&](std::uint64_t done) {
                progress_.SetReadPosition(scale(done));
                return goOn();
            },
            source.Path(), output.ShownName());
        if (stopped) break;
        if (check) {
            stays(std::move(*check));
            continue;
        }
        if (!output.StillAtItsName()) {
            stays(TFileFailure(TFailed::OutputReplaced, source.Path(), {}, output.ShownName()));
            continue;
        }
        // Its attributes were carried before it took its name; the file on disk must hold them.
        if (TFileOutcome missing = source.Attributes().HeldBy(output.Handle(), source.Path(), output.ShownName())) {
            stays(std::move(*missing));
            continue;
        }
        if (TFileOutcome closed = output.Close()) {
            stays(std::move(*closed));
            continue;
        }
        // The last look, and right after it the deletion.
        TFileOutcome look = source.LookBeforeRemoval(waiting->crc, waiting->length, goOn);
        if (stopped) break;
        if (look) {
            stays(std::move(*look));
            continue;
        }
        if (TFileOutcome removed = source.Remove()) {
            stays(std::move(*removed));
            continue;
        }
        // Still open where that is harmless: the close that frees its blocks comes later.
        if (TFileDescriptor file = source.TakeFile(); file.Valid()) closing_.Keep(std::move(file));
        events_.SourceRemoved(source.Path());
    }
}
