// One file to path.gz: pour the source into the component, frame its body as a gzip member,
// publish it, and remove the source only when the member provably holds it.
#include "jobs/gzip_member.h"
#include "jobs/compression_jobs.h"
#include "jobs/member_check.h"
#include "jobs/output_file.h"
#include "jobs/source_file.h"
#include "platform/exceptions.h"
#include "platform/texts.h"

#include <libdeflate.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <utility>

namespace {

constexpr std::uint32_t kChunk = 8000;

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

// Maps 64-bit byte counts onto a progress bar's 32-bit range by a fixed shift per file.
class TProgressScale {
public:
    explicit TProgressScale(std::uint64_t max) {
        while ((max >> shift_) > static_cast<std::uint64_t>(INT32_MAX)) ++shift_;
    }
    std::int32_t operator()(std::uint64_t value) const { return static_cast<std::int32_t>(value >> shift_); }

private:
    unsigned shift_ = 0;
};

}  // namespace

// What feeding the source taught: how much went in, our own CRC of it to check the component's
// against, the component's first failure, and why the source did not go in whole.
struct TCompressionJobs::TFed {
    std::uint64_t count = 0;
    std::uint32_t crc = 0;
    HRESULT faceFailure = S_OK;
    TFileOutcome failure;
};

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

void TCompressionJobs::DeflateFile(const std::string& path) {
    // Every way a file can fail comes back here as one warning, shown once.
    if (const TFileOutcome failure = CompressFile(path)) ShowWarning(failure->warning);
    const bool due = pending_.size() >= kGroupFiles || pendingBytes_ >= kGroupBytes ||
                     std::chrono::steady_clock::now() - oldestPending_ >= kGroupAge;
    if (!inBatch_ || due) FlushRemovals();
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

TFileOutcome TCompressionJobs::CompressFile(const std::string& path) {
    std::unique_ptr<TSourceFile> source;
    try {
        source = std::make_unique<TSourceFile>(path);
    } catch (const Exception& failure) {
        return TFileFailure{failure.Message()};
    }
    const std::uint64_t size = static_cast<std::uint64_t>(source->Identity().st_size);
    // The sources already waiting should not wait behind a long file too.
    if (size >= kLongFile) FlushRemovals();
    if (!AssertCheck(Questions(), static_cast<bool>(Deflater), texts::kReportDeflaterNotNull, __FILE__, __LINE__))
        return {};
    TComInterface<IStream> face;  // released on every way out
    if (Deflater->QueryInterface(IID_IStream, face.OutVoid()) != S_OK || !face) return {};
    // The body's overflow goes beside the output, through the folder already open, so a file
    // fails for want of room only where its output would not fit either.
    const std::string folderOfSource = "/proc/self/fd/" + std::to_string(source->Folder());
    std::string spillFolder = DirectoryOf(path);
    if (FAILED(Deflater->put_SpillFolder(folderOfSource.c_str()))) {
        const char* temporary = secure_getenv("TMPDIR");  // where the component then goes
        spillFolder = temporary && temporary[0] == '/' ? temporary : "/tmp";
    }

    const TProgressScale readScale(size);
    SetReadMax(readScale(size));
    SetWritePosition(0);
    SetFileLabel(path);

    TFed fed = FeedSource(*source, *face.Get(), size);
    source->CloseFile();
    // A cancel, or a source that did not go in whole: the face is emptied for the next file.
    if (Canceled || fed.failure) {
        face->Revert();
        return fed.failure;
    }
    const HRESULT commit = face->Commit(STGC_DEFAULT);
    if (FAILED(commit) && SUCCEEDED(fed.faceFailure)) fed.faceFailure = commit;

    // The output, in a temporary beside the source that takes the output name only when complete.
    try {
        auto output =
            std::make_unique<TOutputFile>(source->Folder(), source->Name() + ".gz", path + ".gz", temporaries_);
        TFileOutcome outcome = WriteMember(path, spillFolder, *output, *face.Get(), size, fed);
        // The check box is read once, when the member is complete: a tick made during the file counts.
        if (!outcome && !Canceled) {
            // An output that would replace a source still waiting to go (dropped before it) waits
            // until that source is done with: its own output must be durable first.
            if (WaitingSourceAt(source->Folder(), source->Name() + ".gz")) FlushRemovals();
            outcome = Publish(source, output, fed, DeleteChecked());
        }
        return Canceled ? TFileOutcome{} : outcome;
    } catch (const Exception& failure) {
        return TFileFailure{failure.Message()};
    }
}

TCompressionJobs::TFed TCompressionJobs::FeedSource(TSourceFile& source, IStream& face, std::uint64_t size) {
    const TProgressScale readScale(size);
    std::array<std::uint8_t, kChunk> buffer;
    TFed fed;
    for (;;) {
        if (Canceled) break;
        const std::int64_t n = source.Read(buffer.data(), kChunk);
        if (n != 0) {
            const HRESULT hr = face.Write(buffer.data(), static_cast<std::uint32_t>(n), nullptr);
            if (FAILED(hr) && SUCCEEDED(fed.faceFailure)) fed.faceFailure = hr;
            fed.crc = static_cast<std::uint32_t>(libdeflate_crc32(fed.crc, buffer.data(), static_cast<size_t>(n)));
            fed.count += static_cast<std::uint64_t>(n);
            SetReadPosition(readScale(fed.count));
            ProcessMessages();
        }
        if (n < kChunk) break;
    }
    if (Canceled) return fed;
    if (source.LastError() != 0)
        fed.failure = TFileFailure{texts::ReadFailed(source.Path(), source.LastError())};
    else if (fed.count != size || !source.UnchangedSinceOpened())
        fed.failure = TFileFailure{texts::ChangedWhileRead(source.Path())};
    return fed;
}

TFileOutcome TCompressionJobs::WriteMember(const std::string& path, const std::string& spillFolder, TOutputFile& output,
                                           IStream& face, std::uint64_t size, const TFed& fed) {
    std::array<std::uint8_t, kChunk> buffer;
    int writeError = output.Write(gzip::kHeader.data(), gzip::kHeader.size());

    STATSTG stat{};
    const bool haveLength = SUCCEEDED(face.Stat(&stat, STATFLAG_NONAME));
    const std::uint64_t bodyLength = haveLength ? stat.cbSize.QuadPart : size;
    const TProgressScale writeScale(bodyLength);
    SetWriteMax(writeScale(bodyLength));

    // The body, a chunk at a time, until a chunk shorter than the buffer marks its end.
    std::uint64_t written = 0;
    for (;;) {
        if (Canceled) return {};
        std::uint32_t delivered = 0;
        const HRESULT hr = face.Read(buffer.data(), kChunk, &delivered);
        if (hr != S_OK) {
            // A body that cannot be had because the component failed earlier: that is the cause.
            if (FAILED(fed.faceFailure))
                return TFileFailure{texts::ComponentFailed(path, spillFolder, fed.faceFailure)};
            return TFileFailure{texts::BodyNotDelivered(path, hr)};
        }
        if (delivered > 0) {
            if (writeError == 0) writeError = output.Write(buffer.data(), delivered);
            written += delivered;
            SetWritePosition(writeScale(written));
            ProcessMessages();
        }
        if (delivered < kChunk) break;
    }

    // The trailer, after the body's last chunk.
    std::int32_t crc = 0;
    HRESULT crcResult = E_POINTER;
    if (AssertCheck(Questions(), static_cast<bool>(Deflater), texts::kReportDeflaterNotNull, __FILE__, __LINE__))
        crcResult = HrCheck(Questions(), Deflater->get_CRC32(&crc), texts::kReportGetCrc32, __FILE__, __LINE__);
    gzip::PutTrailer(buffer.data(), static_cast<std::uint32_t>(crc), size);
    if (writeError == 0) writeError = output.Write(buffer.data(), gzip::kTrailerSize);

    if (writeError != 0) return TFileFailure{texts::WriteFailed(output.ShownName(), writeError)};
    if (FAILED(fed.faceFailure)) return TFileFailure{texts::ComponentFailed(path, spillFolder, fed.faceFailure)};
    if (FAILED(crcResult) || static_cast<std::uint32_t>(crc) != fed.crc)
        return TFileFailure{texts::WrongChecksum(path)};
    return {};
}

TFileOutcome TCompressionJobs::Publish(std::unique_ptr<TSourceFile>& source, std::unique_ptr<TOutputFile>& output,
                                       const TFed& fed, bool removeSource) {
    const auto failed = [](std::string warning) { return TFileOutcome{TFileFailure{std::move(warning)}}; };
    if (std::string failure = output->Seal(source->Identity(), source->AccessAcl()); !failure.empty())
        return failed(std::move(failure));
    // Published at once, unsynced, as any compressor's output is; only a source that is to go
    // needs its output on disk, and that is paid for once per group (Flush), before the source
    // gets its last look and goes.
    if (std::string failure = output->Publish(removeSource); !failure.empty()) return failed(std::move(failure));
    if (!removeSource) return {};
    struct stat written {};
    if (::fstat(output->Handle(), &written) == 0) pendingBytes_ += static_cast<std::uint64_t>(written.st_size);
    if (pending_.empty()) oldestPending_ = std::chrono::steady_clock::now();
    auto waiting = std::make_unique<TPendingRemoval>();
    waiting->source = std::move(source);
    waiting->output = std::move(output);
    waiting->crc = fed.crc;
    waiting->length = fed.count;
    pending_.push_back(std::move(waiting));
    return {};
}
