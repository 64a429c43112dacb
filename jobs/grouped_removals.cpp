// Sources to be deleted, in groups: one durability step for the outputs of a whole group, then
// each source's checks and its removal.
#include "jobs/compression_jobs.h"
#include "jobs/member_check.h"
#include "jobs/output_file.h"
#include "jobs/progress_scale.h"
#include "jobs/source_file.h"
#include "platform/texts.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <utility>

namespace {

// A group's one durability step costs about what one file's own syncs did, so a group is made as
// large as the rest allows: its descriptors (two a file) stay well inside the usual limit of
// 1024, its read-back stays a blink, and no source waits much longer than half a second for it.
constexpr std::size_t kGroupFiles = 128;
constexpr std::uint64_t kGroupBytes = 16 << 20;
constexpr auto kGroupAge = std::chrono::milliseconds(500);
// A file this large takes long enough on its own that the sources already waiting go first.
constexpr std::uint64_t kLongFile = 8 << 20;

// The test build's power-cut test proves it would see each of these faults; the product has none.
enum class TDurabilityFault { None, NoOutputSync, NoFolderSync, DeleteBeforeSync };
TDurabilityFault Fault() {
#ifdef WEMBLE_DURABILITY_FAULTS
    const char* knob = ::getenv("WEMBLE_DURABILITY_FAULT");
    const std::string name = knob ? knob : "";
    if (name == "no-output-sync") return TDurabilityFault::NoOutputSync;
    if (name == "no-folder-sync") return TDurabilityFault::NoFolderSync;
    if (name == "delete-before-sync") return TDurabilityFault::DeleteBeforeSync;
#endif
    return TDurabilityFault::None;
}

}  // namespace

// What a source to be deleted keeps while it waits for its group's sync: its folder and identity,
// and the published output, still open, with the CRC-32 and length it must hold.
struct TCompressionJobs::TPendingRemoval {
    std::unique_ptr<TSourceFile> source;
    std::unique_ptr<TOutputFile> output;
    std::uint32_t crc = 0;
    std::uint64_t length = 0;
    std::string failure;  // a sync that failed: the source stays
};

TCompressionJobs::TCompressionJobs() = default;

TCompressionJobs::~TCompressionJobs() {
    try {
        Flush(false);
    } catch (...) {
        // Nothing may escape a destructor; a source whose removal failed simply stays.
    }
}

void TCompressionJobs::QueueRemoval(std::unique_ptr<TSourceFile> source, std::unique_ptr<TOutputFile> output,
                                    std::uint32_t crc, std::uint64_t length) {
    struct stat written {};
    if (::fstat(output->Handle(), &written) == 0) pendingBytes_ += static_cast<std::uint64_t>(written.st_size);
    if (pending_.empty()) oldestPending_ = std::chrono::steady_clock::now();
    auto waiting = std::make_unique<TPendingRemoval>();
    waiting->source = std::move(source);
    waiting->output = std::move(output);
    waiting->crc = crc;
    waiting->length = length;
    pending_.push_back(std::move(waiting));
}

bool TCompressionJobs::GroupDue() const {
    return pending_.size() >= kGroupFiles || pendingBytes_ >= kGroupBytes ||
           std::chrono::steady_clock::now() - oldestPending_ >= kGroupAge;
}

void TCompressionJobs::FlushBeforeFileOf(std::uint64_t size) {
    // The sources already waiting should not wait behind a long file too.
    if (size >= kLongFile) FlushRemovals();
}

void TCompressionJobs::FlushRemovals() { Flush(true); }

void TCompressionJobs::Flush(bool withWindow) {
    if (pending_.empty()) return;
    std::vector<std::unique_ptr<TPendingRemoval>> group = std::move(pending_);
    pending_.clear();
    pendingBytes_ = 0;
    const auto warn = [&](const std::string& text) {
        if (withWindow)
            ShowWarning(text);
        else
            std::fprintf(stderr, "%s\n", text.c_str());
    };
    const TDurabilityFault fault = Fault();

    // Each output's data first, all of them started together so that one journal commit can
    // carry most of them; then each folder once, which makes all its new names durable.
    const auto makeDurable = [&] {
        if (fault != TDurabilityFault::NoOutputSync) {
            for (const auto& waiting : group) waiting->output->StartWriteOut();
            for (const auto& waiting : group)
                if (const int error = waiting->output->Sync(); error != 0)
                    waiting->failure = texts::PublishFailed(waiting->output->ShownName(), error);
        }
        if (fault == TDurabilityFault::NoFolderSync) return;
        std::map<std::pair<dev_t, ino_t>, int> folders;  // the errno of each folder's sync
        for (const auto& waiting : group) {
            const int folder = waiting->output->Folder();
            struct stat identity {};
            const auto key = ::fstat(folder, &identity) == 0 ? std::make_pair(identity.st_dev, identity.st_ino)
                                                             : std::make_pair(dev_t{0}, static_cast<ino_t>(folder));
            const auto [entry, first] = folders.try_emplace(key, 0);
            // EINVAL: a file system that cannot sync folders, its names durable on their own.
            if (first && ::fsync(folder) != 0 && errno != EINVAL) entry->second = errno;
            if (entry->second != 0 && waiting->failure.empty())
                waiting->failure = texts::PublishFailed(waiting->output->ShownName(), entry->second);
        }
    };

    // Only a cancel during this step stops it: one from before ended the batch after files whose
    // outputs are complete, and their sources go as promised.
    const bool canceledBefore = Canceled;
    bool stopped = false;
    const auto removeAll = [&] {
        for (const auto& waiting : group) {
            TSourceFile& source = *waiting->source;
            TOutputFile& output = *waiting->output;
            if (stopped) break;
            if (!waiting->failure.empty()) {
                warn(waiting->failure);
                continue;
            }
            if (!source.StillAtItsName()) {
                warn(texts::NotDeletedChanged(source.Path()));
                continue;
            }
            struct stat written {};
            const std::uint64_t outputSize =
                ::fstat(output.Handle(), &written) == 0 ? static_cast<std::uint64_t>(written.st_size) : 0;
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
            if (check.stopped) {
                stopped = true;
                break;
            }
            if (check.problem) {
                warn(texts::NotDeletedReadBack(source.Path(), output.ShownName(), *check.problem, check.error));
                continue;
            }
            if (!output.StillAtItsName()) {
                warn(texts::NotDeletedOutputReplaced(source.Path(), output.ShownName()));
                continue;
            }
            if (const int error = output.Close(); error != 0) {
                warn(texts::PublishFailed(output.ShownName(), error));
                continue;
            }
            // The last look, and right after it the deletion.
            if (!source.StillAtItsName()) {
                warn(texts::NotDeletedChanged(source.Path()));
                continue;
            }
            if (const int error = source.Remove(); error != 0) {
                warn(texts::DeleteFailed(source.Path(), error));
                continue;
            }
            if (withWindow) SourceRemoved(source.Path());
        }
    };

    if (fault == TDurabilityFault::DeleteBeforeSync) {
        removeAll();
        makeDurable();
    } else {
        makeDurable();
        removeAll();
    }
}

bool TCompressionJobs::WaitingSourceAt(int folder, const std::string& name) const {
    struct stat here {};
    if (::fstat(folder, &here) != 0) return !pending_.empty();  // unsure: as if it were
    for (const auto& waiting : pending_) {
        if (waiting->source->Name() != name) continue;
        struct stat there {};
        if (::fstat(waiting->source->Folder(), &there) != 0 ||
            (there.st_dev == here.st_dev && there.st_ino == here.st_ino))
            return true;
    }
    return false;
}
