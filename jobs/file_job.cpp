// One file to path.gz: pour the source into the component, frame its body as a gzip member,
// seal it, publish one whose source stays, and tell the batch what became of it; a source to go,
// with its output sealed and unnamed, is the batch's to hand to the removal queue.
#include "jobs/file_job.h"

#include "jobs/gzip_member.h"
#include "jobs/output_file.h"
#include "jobs/progress_scale.h"
#include "jobs/source_file.h"
#include "platform/exceptions.h"
#include "jobs/texts.h"

#include <libdeflate.h>

#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <new>
#include <optional>
#include <utility>

namespace {

constexpr std::uint32_t kChunk = 8000;
// The member goes to the output in writes of up to this many chunks: one write(2) per 8000
// bytes would cost the window's thread a system call per chunk, most of its time on a body
// that does not compress. 256 KB stays within a core's own cache for the copy into the file.
constexpr std::size_t kChunksPerWrite = 32;
constexpr std::size_t kGatherSize = gzip::kHeaderSize + kChunksPerWrite * kChunk + gzip::kTrailerSize;
// How long the window's thread waits for the reader at a time before it processes its messages:
// well under what a person notices, and long enough not to spin while a file system is slow.
constexpr std::chrono::milliseconds kReadWait{10};
// A file this large takes long enough on its own that the sources already waiting go first.
constexpr std::uint64_t kLongFile = 8 << 20;

// The folder the component reports for the body's overflow, as the user knows it: the name we
// gave it for the source's open folder stands for the folder that was opened. "" when it cannot
// say, and the warning then names no folder.
std::string ReportedSpillFolder(IDeflater& deflater, const std::string& given, const std::string& opened) {
    std::array<char, PATH_MAX> folder;  // a longer path could not have been opened to write in
    if (FAILED(deflater.get_SpillFolder(folder.data(), folder.size()))) return {};
    return folder.data() == given ? opened : std::string(folder.data());
}

}  // namespace

// What feeding the source taught: how much went in, our own CRC of it to check the component's
// against, the component's first failure, and why the source did not go in whole.
struct TFileJob::TSourceTally {
    std::uint64_t count = 0;
    std::uint32_t crc = 0;
    HRESULT faceFailure = S_OK;
    TFileOutcome failure;
};

TFileJob::TFileJob(IProgressView& progress, IUserInteraction& user, IBatchEvents& events,
                   const TComInterface<IDeflater>& deflater, const bool& canceled, TChangeWatch& changes)
    : progress_(progress), user_(user), events_(events), Deflater(deflater), Canceled(canceled), changes_(changes) {}

TFileResult TFileJob::Compress(const std::string& path, const TBatchContext& batch) {
    TMadeOrFailure<TSourceFile> opened = OpenSource(path);
    if (!opened) return opened.Failure();
    std::unique_ptr<TSourceFile> source = opened.Take();
    const std::uint64_t size = static_cast<std::uint64_t>(source->Identity().st_size);
    // The same file again in this batch, after a turn whose source is to go: that turn's output is
    // the one the removal checks, and it holds this very file. A file whose source stays is done
    // again, as each dropped name is.
    if (batch.done && batch.done->Done({source->Identity().st_dev, source->Identity().st_ino})) return TSkipped{};
    // The sources already waiting should not wait behind a long file too; and an output that
    // would replace one of them (dropped before it) waits until it is done with, since that
    // source's own output must be durable first.
    const std::string outputName = source->Name() + ".gz";
    if (batch.sourcesWaiting && size >= kLongFile) return TWaitingGoFirst{};
    if (batch.sourcesWaiting && !Canceled && batch.done && batch.done->MayStandAt(source->Folder(), outputName))
        return TWaitingGoFirst{};
    // Outside the protected regions: a Yes raises EOleException past this file and ends the
    // batch, since without a component no later file can be done either; a No skips the file.
    if (!AssertCheck(user_, static_cast<bool>(Deflater), texts::kReportDeflaterNotNull, __FILE__, __LINE__))
        return TSkipped{};
    TComInterface<IStream> face;  // released on every way out
    if (const HRESULT hr = Deflater->QueryInterface(IID_IStream, face.OutVoid()); hr != S_OK || !face)
        return ComponentFailure(TFailed::NoStreamFace, path, hr);
    // The body's overflow goes beside the output, through the folder already open, so a file
    // fails for want of room only where its output would not fit either. A component that cannot
    // take the name keeps the folder it had, and says which when asked.
    const std::string folderOfSource = "/proc/self/fd/" + std::to_string(source->Folder());
    // ignored: a refusal leaves the folder it had, which get_SpillFolder names in any warning.
    (void)Deflater->put_SpillFolder(folderOfSource.c_str());
    // ignored: only a hint the component may plan the file's pieces by; without it, it plans alone.
    (void)Deflater->put_InputLength(source->SizeKnown() ? size : 0);

    TSourceTally tally = FeedSource(*source, *face.Get(), size);
    if (!source->MayStayOpenUntilRemoved()) source->CloseFile();
    // A cancel, or a source that did not go in whole: the face is emptied for the next file.
    if (Canceled || tally.failure) {
        // ignored: a face that cannot be emptied fails the next file's own calls, which say so.
        (void)face->Revert();
        if (tally.failure) return *tally.failure;
        return TSkipped{};
    }
    // ignored here: a failure is kept as the face's first, named if the body cannot be had.
    const HRESULT commit = face->Commit(STGC_DEFAULT);
    if (FAILED(commit) && SUCCEEDED(tally.faceFailure)) tally.faceFailure = commit;
    // While the component makes the body, the next file is opened and a small one read.
    if (batch.next && !Canceled) OpenAhead(*batch.next);
    // Named only in the warning of a failure of the component's own.
    const std::string spillFolder =
        FAILED(tally.faceFailure) ? ReportedSpillFolder(*Deflater.Get(), folderOfSource, DirectoryOf(path)) : "";

    // The output, in a temporary beside the source that takes the output name only when complete.
    TMadeOrFailure<TOutputFile> created = TOutputFile::Create(source->Folder(), source->NameMax(), outputName, path + ".gz",
                                                     temporaries_, source->Identity().st_mode & 0777);
    if (!created) return created.Failure();
    std::unique_ptr<TOutputFile> output = created.Take();
    // The output phase is a protected region: a check answered Yes in it (get_CRC32) raises
    // EOleException, which ends this file alone, with the check's report as its warning. What a
    // cancel cut short has nothing to say.
    try {
        if (TFileOutcome failure = WriteMember(path, spillFolder, *output, *face.Get(), size, tally))
            return Canceled ? TFileResult(TSkipped{}) : TFileResult(std::move(*failure));
        if (Canceled) return TSkipped{};
        return Publish(std::move(source), std::move(output), tally);
    } catch (const EOleException& failure) {
        // The output phase's protected region: a check answered Yes ends this file alone.
        return TFileFailure(TFailed::Check, path, TFailureCause::Words(failure.Message()));
    }
}

TMadeOrFailure<TSourceFile> TFileJob::OpenSource(const std::string& path) {
    if (ahead_) {
        std::optional<TOpenedAhead> ahead = std::move(ahead_);
        ahead_.reset();
        // The file opened ahead is this one if its path still names the folder it was found in,
        // as a file opened in its turn is found where its path points then. One that could not
        // be opened ahead is tried in its turn, where its failure is said.
        struct stat now {};
        if (ahead->path == path && ::stat(DirectoryOf(path).c_str(), &now) == 0 &&
            std::make_pair(now.st_dev, now.st_ino) == ahead->source->FolderIdentity())
            return std::move(ahead->source);
    }
    // Only a source that may go needs its writes watched: one whose box is ticked later, while
    // it is under way, gets the second read instead.
    return TSourceFile::Open(path, user_.DeleteChecked() ? &changes_ : nullptr, &folders_);
}

void TFileJob::OpenAhead(const std::string& path) {
    ahead_.reset();
    TMadeOrFailure<TSourceFile> opened = TSourceFile::Open(path, user_.DeleteChecked() ? &changes_ : nullptr, &folders_);
    if (!opened) return;
    ahead_.emplace(TOpenedAhead{path, opened.Take()});
    // Its bytes wait in its run: read here they cost nothing of the time the body takes.
    ahead_->source->ReadAhead();
}

TFileJob::TSourceTally TFileJob::FeedSource(TSourceFile& source, IStream& face, std::uint64_t size) {
    // A file that tells no size shows its reading as under way, of an amount not known, until its end.
    const bool sized = source.SizeKnown();
    const TProgressScale readScale(sized ? size : 0);
    events_.SourceStarts(source.Path(), sized ? size : 0);
    progress_.SetReadMax(sized ? readScale(size) : 0);
    if (!sized) progress_.SetReadPosition(0);
    progress_.SetWritePosition(0);
    progress_.SetFileLabel(source.Path());

    TSourceTally tally;
    // Pours one chunk into the face, as read.
    const auto pour = [&](const std::uint8_t* chunk, std::uint32_t n) {
        // ignored here, piece by piece: the first failure is kept, and named if the body cannot be had.
        const HRESULT hr = face.Write(chunk, n, nullptr);
        if (FAILED(hr) && SUCCEEDED(tally.faceFailure)) tally.faceFailure = hr;
        tally.crc = static_cast<std::uint32_t>(libdeflate_crc32(tally.crc, chunk, n));
        tally.count += n;
        if (sized) progress_.SetReadPosition(readScale(tally.count));
        user_.ProcessMessages();
    };
    TFileOutcome readFailure;
    if (source.ReadOnAThread() && reader_.Start(source.File(), size, sized)) {
        // The reader reads ahead; this thread only waits for the next chunk, in slices with the
        // messages processed between them, so the window answers and Cancel is seen even while
        // the file system does not answer at all.
        struct TLeave {
            TSourceReader& reader;
            TSourceFile& source;
            ~TLeave() {
                TFileDescriptor file = source.TakeFile();
                reader.Leave(file);
                source.GiveFileBack(std::move(file));
            }
        } leave{reader_, source};
        for (;;) {
            if (Canceled) break;
            const std::uint8_t* chunk = nullptr;
            std::size_t n = 0;
            if (reader_.Next(kChunk, chunk, n, kReadWait) == TSourceReader::TNext::Waiting) {
                user_.ProcessMessages();
                continue;
            }
            if (n != 0) pour(chunk, static_cast<std::uint32_t>(n));
            if (n < kChunk) break;
        }
        readFailure = reader_.Failure(source.Path());
    } else {
        std::array<std::uint8_t, kChunk> buffer;
        for (;;) {
            if (Canceled) break;
            TValueOrFailure<std::int64_t> read = source.Read(buffer.data(), kChunk);
            if (!read) {
                readFailure = read.Failure();
                break;
            }
            const std::int64_t n = read.Take();
            if (n != 0) pour(buffer.data(), static_cast<std::uint32_t>(n));
            if (n < kChunk) break;
        }
    }
    if (!sized) {
        const TProgressScale wholeScale(tally.count);
        progress_.SetReadMax(wholeScale(tally.count));
        progress_.SetReadPosition(wholeScale(tally.count));
    }
    if (Canceled) return tally;
    if (readFailure)
        tally.failure = std::move(readFailure);
    else if ((sized && tally.count != size) || !source.UnchangedSinceOpened())
        tally.failure = TFileFailure(TFailed::ChangedWhileRead, source.Path());
    return tally;
}

TFileOutcome TFileJob::WriteMember(const std::string& path, const std::string& spillFolder, TOutputFile& output,
                                   IStream& face, std::uint64_t size, const TSourceTally& tally) {
    // The body is read a chunk at a time, straight into a buffer where the chunks gather behind
    // the header and go out in writes of many; none goes for the frame alone: the header goes
    // out with the body's first chunks and the trailer with its last, so a small file is written
    // by a single call. Without memory for the buffer, one chunk a write, as a last resort.
    if (!gatherTried_) {
        gatherTried_ = true;
        gather_.reset(new (std::nothrow) std::uint8_t[kGatherSize]);
    }
    std::array<std::uint8_t, gzip::kHeaderSize + kChunk + gzip::kTrailerSize> oneChunk;
    std::uint8_t* const frame = gather_ ? gather_.get() : oneChunk.data();
    std::uint8_t* const frameEnd = frame + (gather_ ? kGatherSize : oneChunk.size());
    std::copy(gzip::kHeader.begin(), gzip::kHeader.end(), frame);
    std::uint8_t* body = frame + gzip::kHeaderSize;  // where the next chunk is read to
    std::uint8_t* pending = frame;                   // where the bytes not yet written begin
    TFileOutcome writeFailure;  // the first; nothing more is written after it

    STATSTG stat{};
    // Not a failure of the file: without it the source's size stands for the body's on the bar.
    const bool haveLength = SUCCEEDED(face.Stat(&stat, STATFLAG_NONAME));
    const std::uint64_t bodyLength = haveLength ? stat.cbSize.QuadPart : size;
    const TProgressScale writeScale(bodyLength);
    progress_.SetWriteMax(writeScale(bodyLength));

    // The body, a chunk at a time, until a chunk shorter than the buffer marks its end. Once a
    // full chunk leaves no room for another and the trailer, what has gathered is written; the
    // last chunk waits for the trailer.
    std::uint64_t written = 0;
    std::uint32_t delivered = 0;
    for (;;) {
        if (Canceled) return {};
        delivered = 0;
        const HRESULT hr = face.Read(body, kChunk, &delivered);
        if (hr != S_OK) {
            // A body that cannot be had because the component failed earlier: that is the cause.
            if (FAILED(tally.faceFailure))
                return ComponentFailure(TFailed::Component, path, tally.faceFailure, spillFolder);
            return ComponentFailure(TFailed::BodyNotDelivered, path, hr);
        }
        if (delivered > 0) {
            written += delivered;
            progress_.SetWritePosition(writeScale(written));
            user_.ProcessMessages();
        }
        if (delivered < kChunk) break;
        body += delivered;
        if (static_cast<std::size_t>(frameEnd - body) < kChunk + gzip::kTrailerSize) {
            if (!writeFailure) writeFailure = output.Write(pending, static_cast<std::size_t>(body - pending));
            pending = body = frame;
        }
    }

    // The trailer, after the body's last chunk. These checks are in CompressFile's protected
    // output phase: a Yes raises EOleException, caught there as this file's warning.
    std::int32_t crc = 0;
    HRESULT crcResult = E_POINTER;
    if (AssertCheck(user_, static_cast<bool>(Deflater), texts::kReportDeflaterNotNull, __FILE__, __LINE__))
        crcResult = HrCheck(user_, Deflater->get_CRC32(&crc), texts::kReportGetCrc32, __FILE__, __LINE__);
    gzip::PutTrailer(body + delivered, static_cast<std::uint32_t>(crc), tally.count);
    if (!writeFailure)
        writeFailure = output.Write(pending, static_cast<std::size_t>(body + delivered + gzip::kTrailerSize - pending));

    if (writeFailure) return writeFailure;
    if (FAILED(tally.faceFailure))
        return ComponentFailure(TFailed::Component, path, tally.faceFailure, spillFolder);
    if (FAILED(crcResult) || static_cast<std::uint32_t>(crc) != tally.crc)
        return TFileFailure(TFailed::WrongChecksum, path);
    return {};
}

TFileResult TFileJob::Publish(std::unique_ptr<TSourceFile> source, std::unique_ptr<TOutputFile> output,
                              const TSourceTally& tally) {
    // The check box is read once, when the member is complete: a tick made during the file counts.
    const bool removeSource = user_.DeleteChecked();
    // The user's own attributes go with the output whether the source goes or stays; one that
    // could not be carried (or read) matters only where the source was to go, and keeps it.
    TFileOutcome refused = source->Attributes().Unread(source->Path(), output->ShownName());
    if (TFileOutcome carried = output->CarryAttributes(source->Attributes(), source->Path()); !refused)
        refused = std::move(carried);
    if (TFileOutcome failure = output->Seal(source->Identity(), source->AccessAcl())) return std::move(*failure);
    // A source that was to go stays where an attribute could not go with its output, or where
    // its folder cannot be read: such a folder cannot be synced, so its output would never be
    // known on disk. The output is published as one whose source stays is.
    TFileOutcome stays;
    if (removeSource && refused)
        stays = std::move(refused);
    else if (removeSource && !source->FolderReadable())
        stays = TFileFailure(TFailed::FolderUnreadable, source->Path(), {}, DirectoryOf(source->Path()));
    // Published at once, unsynced, as any compressor's output is; only a source that is to go
    // needs its output on disk, and that is paid for once per group (removal_queue.cpp), before
    // the source gets its last look and goes.
    if (!removeSource || stays) {
        if (TFileOutcome failure = output->Publish(false)) return std::move(*failure);
        if (stays) return std::move(*stays);
        return TPublished{};
    }
    // Handed over sealed and unnamed: the removal queue names it, kept open for the sync of its
    // group and the read-back, as it adds it to the group gathering (TRemovalQueue::AfterFile).
    // Everything it needs there is made here, so nothing can fail after its naming.
    TSealedOutput sealed;
    auto waiting = std::make_unique<TPendingRemoval>();
    // A folder that cannot be told is synced on its own. The output is in its source's folder.
    waiting->folderIdentity = source->FolderIdentity();
    waiting->crc = tally.crc;
    waiting->length = tally.count;
    waiting->source = std::move(source);
    waiting->output = std::move(output);
    sealed.removal.push_back(std::move(waiting));
    return sealed;
}
