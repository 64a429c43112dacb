// One file to path.gz: pour the source into the component, frame its body as a gzip member,
// publish it, and when its source is to go, queue it for the grouped removal (removal_queue.cpp).
#include "jobs/file_job.h"

#include "jobs/gzip_member.h"
#include "jobs/output_file.h"
#include "jobs/progress_scale.h"
#include "jobs/source_file.h"
#include "platform/exceptions.h"
#include "jobs/texts.h"

#include <libdeflate.h>

#include <limits.h>

#include <algorithm>
#include <array>
#include <cerrno>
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
struct TFileJob::TFed {
    std::uint64_t count = 0;
    std::uint32_t crc = 0;
    HRESULT faceFailure = S_OK;
    TFileOutcome failure;
};

TFileJob::TFileJob(const TJobView& view, const TComInterface<IDeflater>& deflater, const bool& canceled,
                   TRemovalQueue& removals, TChangeWatch& changes)
    : view_(view), Deflater(deflater), Canceled(canceled), removals_(removals), changes_(changes) {}

void TFileJob::DeflateFile(const std::string& path, TRepeatedFiles* batch) {
    // Every way a file can fail comes back here as one warning, shown once. One that found no
    // descriptor free lets the sources waiting for their group go, which frees theirs, and is
    // tried once more first.
    // Memory so short that the job itself, or its warning's text, fails is this file's failure,
    // not the batch's.
    bool wantOfDescriptors = false;
    const auto compress = [&]() -> std::optional<std::string> {
        try {
            const TFileOutcome failure = CompressFile(path, batch);
            wantOfDescriptors = failure && failure->WantOfDescriptors();
            if (!failure) return std::nullopt;
            return WarningOf(*failure);
        } catch (const std::bad_alloc&) {
            wantOfDescriptors = false;
            return WarningOf(TFileFailure(TFailed::NoMemory, path));
        }
    };
    std::optional<std::string> warning = compress();
    if (warning && wantOfDescriptors) {
        removals_.Flush(true);
        warning = compress();
    }
    // Outside a batch nothing comes after this file: its folder is not kept for another.
    if (!batch) folders_.Forget();
    if (warning) view_.ShowWarning(*warning);
    removals_.AfterFile(batch != nullptr);
}

TFileOutcome TFileJob::CompressFile(const std::string& path, TRepeatedFiles* batch) {
    std::unique_ptr<TSourceFile> source;
    try {
        // Only a source that may go needs its writes watched: one whose box is ticked later, while
        // it is under way, gets the second read instead.
        source = std::make_unique<TSourceFile>(path, view_.DeleteChecked() ? &changes_ : nullptr, &folders_);
    } catch (const TFileFailure& failure) {
        return failure;  // a constructor can say why only by raising it
    }
    const std::uint64_t size = static_cast<std::uint64_t>(source->Identity().st_size);
    const std::pair<dev_t, ino_t> identity{source->Identity().st_dev, source->Identity().st_ino};
    // The same file again in this batch, after a turn whose source is to go: that turn's output is
    // the one the removal checks, and it holds this very file. A file whose source stays is done
    // again, as each dropped name is.
    if (batch && batch->Done(identity)) return {};
    removals_.BeforeFileOf(size);
    // Outside the protected regions: a Yes raises EOleException past this file and ends the
    // batch, since without a component no later file can be done either; a No skips the file.
    if (!AssertCheck(view_, static_cast<bool>(Deflater), texts::kReportDeflaterNotNull, __FILE__, __LINE__))
        return {};
    TComInterface<IStream> face;  // released on every way out
    if (Deflater->QueryInterface(IID_IStream, face.OutVoid()) != S_OK || !face) return {};
    // The body's overflow goes beside the output, through the folder already open, so a file
    // fails for want of room only where its output would not fit either. A component that cannot
    // take the name keeps the folder it had, and says which when asked.
    const std::string folderOfSource = "/proc/self/fd/" + std::to_string(source->Folder());
    Deflater->put_SpillFolder(folderOfSource.c_str());
    // What the component may plan the file's pieces by; only a hint, so its answer does not matter.
    Deflater->put_InputLength(source->SizeKnown() ? size : 0);

    TFed fed = FeedSource(*source, *face.Get(), size);
    if (!source->MayStayOpenUntilRemoved()) source->CloseFile();
    // A cancel, or a source that did not go in whole: the face is emptied for the next file.
    if (Canceled || fed.failure) {
        face->Revert();
        return fed.failure;
    }
    const HRESULT commit = face->Commit(STGC_DEFAULT);
    if (FAILED(commit) && SUCCEEDED(fed.faceFailure)) fed.faceFailure = commit;
    // Named only in the warning of a failure of the component's own.
    const std::string spillFolder =
        FAILED(fed.faceFailure) ? ReportedSpillFolder(*Deflater.Get(), folderOfSource, DirectoryOf(path)) : "";

    // The output, in a temporary beside the source that takes the output name only when complete.
    // The output phase is a protected region: a check answered Yes in it (get_CRC32) raises
    // EOleException, which ends this file alone, with the check's report as its warning.
    std::unique_ptr<TOutputFile> output;
    try {
        output = std::make_unique<TOutputFile>(source->Folder(), source->NameMax(), source->Name() + ".gz",
                                               path + ".gz", temporaries_, source->Identity().st_mode & 0777);
    } catch (const TFileFailure& failure) {
        return failure;  // a constructor can say why only by raising it
    }
    try {
        TFileOutcome outcome = WriteMember(path, spillFolder, *output, *face.Get(), size, fed);
        // The check box is read once, when the member is complete: a tick made during the file counts.
        if (!outcome && !Canceled) {
            // An output that would replace a source still waiting to go (dropped before it) waits
            // until that source is done with: its own output must be durable first.
            if (removals_.WaitingSourceAt(source->Folder(), source->Name() + ".gz")) removals_.Flush(true);
            const bool removeSource = view_.DeleteChecked();
            outcome = Publish(source, output, fed, removeSource);
            if (!outcome && batch && removeSource) batch->Add(identity, path);
            if (!outcome && !removeSource) view_.OutputPublished(path);
        }
        return Canceled ? TFileOutcome{} : outcome;
    } catch (const EOleException& failure) {
        return TFileFailure(TFailed::Check, path, TFailureCause::Words(failure.Message()));
    }
}

TFileJob::TFed TFileJob::FeedSource(TSourceFile& source, IStream& face, std::uint64_t size) {
    // A file that tells no size shows its reading as under way, of an amount not known, until its end.
    const bool sized = source.SizeKnown();
    const TProgressScale readScale(sized ? size : 0);
    view_.SourceStarts(source.Path(), sized ? size : 0);
    view_.SetReadMax(sized ? readScale(size) : 0);
    if (!sized) view_.SetReadPosition(0);
    view_.SetWritePosition(0);
    view_.SetFileLabel(source.Path());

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
            if (sized) view_.SetReadPosition(readScale(fed.count));
            view_.ProcessMessages();
        }
        if (n < kChunk) break;
    }
    if (!sized) {
        const TProgressScale wholeScale(fed.count);
        view_.SetReadMax(wholeScale(fed.count));
        view_.SetReadPosition(wholeScale(fed.count));
    }
    if (Canceled) return fed;
    if (source.LastError() != 0)
        fed.failure = TFileFailure(TFailed::Read, source.Path(), TFailureCause(source.LastError()));
    else if ((sized && fed.count != size) || !source.UnchangedSinceOpened())
        fed.failure = TFileFailure(TFailed::ChangedWhileRead, source.Path());
    return fed;
}

TFileOutcome TFileJob::WriteMember(const std::string& path, const std::string& spillFolder, TOutputFile& output,
                                   IStream& face, std::uint64_t size, const TFed& fed) {
    // The body is read a chunk at a time, straight into a buffer where the chunks gather behind
    // the header and go out in writes of many; none goes for the frame alone: the header goes
    // out with the body's first chunks and the trailer with its last, so a small file is written
    // by a single call. Without memory for the buffer, one chunk a write, as a last resort.
    if (!gatherTried_) {
        gatherTried_ = true;
        try {
            gather_ = std::make_unique_for_overwrite<std::uint8_t[]>(kGatherSize);
        } catch (const std::bad_alloc&) {
        }
    }
    std::array<std::uint8_t, gzip::kHeaderSize + kChunk + gzip::kTrailerSize> oneChunk;
    std::uint8_t* const frame = gather_ ? gather_.get() : oneChunk.data();
    std::uint8_t* const frameEnd = frame + (gather_ ? kGatherSize : oneChunk.size());
    std::copy(gzip::kHeader.begin(), gzip::kHeader.end(), frame);
    std::uint8_t* body = frame + gzip::kHeaderSize;  // where the next chunk is read to
    std::uint8_t* pending = frame;                   // where the bytes not yet written begin
    int writeError = 0;

    STATSTG stat{};
    const bool haveLength = SUCCEEDED(face.Stat(&stat, STATFLAG_NONAME));
    const std::uint64_t bodyLength = haveLength ? stat.cbSize.QuadPart : size;
    const TProgressScale writeScale(bodyLength);
    view_.SetWriteMax(writeScale(bodyLength));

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
            if (FAILED(fed.faceFailure))
                return TFileFailure(TFailed::Component, path, TFailureCause::Status(fed.faceFailure), spillFolder);
            return TFileFailure(TFailed::BodyNotDelivered, path, TFailureCause::Status(hr));
        }
        if (delivered > 0) {
            written += delivered;
            view_.SetWritePosition(writeScale(written));
            view_.ProcessMessages();
        }
        if (delivered < kChunk) break;
        body += delivered;
        if (static_cast<std::size_t>(frameEnd - body) < kChunk + gzip::kTrailerSize) {
            if (writeError == 0) writeError = output.Write(pending, static_cast<std::size_t>(body - pending));
            pending = body = frame;
        }
    }

    // The trailer, after the body's last chunk. These checks are in CompressFile's protected
    // output phase: a Yes raises EOleException, caught there as this file's warning.
    std::int32_t crc = 0;
    HRESULT crcResult = E_POINTER;
    if (AssertCheck(view_, static_cast<bool>(Deflater), texts::kReportDeflaterNotNull, __FILE__, __LINE__))
        crcResult = HrCheck(view_, Deflater->get_CRC32(&crc), texts::kReportGetCrc32, __FILE__, __LINE__);
    gzip::PutTrailer(body + delivered, static_cast<std::uint32_t>(crc), fed.count);
    if (writeError == 0)
        writeError = output.Write(pending, static_cast<std::size_t>(body + delivered + gzip::kTrailerSize - pending));

    if (writeError != 0) return TFileFailure(TFailed::Write, output.ShownName(), TFailureCause(writeError));
    if (FAILED(fed.faceFailure))
        return TFileFailure(TFailed::Component, path, TFailureCause::Status(fed.faceFailure), spillFolder);
    if (FAILED(crcResult) || static_cast<std::uint32_t>(crc) != fed.crc)
        return TFileFailure(TFailed::WrongChecksum, path);
    return {};
}

TFileOutcome TFileJob::Publish(std::unique_ptr<TSourceFile>& source, std::unique_ptr<TOutputFile>& output,
                               const TFed& fed, bool removeSource) {
    // The user's own attributes go with the output whether the source goes or stays; one that
    // could not be carried (or read) matters only where the source was to go, and keeps it.
    std::optional<TAttributeRefusal> refused = source->Attributes().Unread();
    if (std::optional<TAttributeRefusal> carried = output->CarryAttributes(source->Attributes()); !refused)
        refused = std::move(carried);
    if (TFileOutcome failure = output->Seal(source->Identity(), source->AccessAcl())) return failure;
    if (removeSource && refused) {
        if (TFileOutcome failure = output->Publish(false)) return failure;
        return TFileFailure(TFailed::AttributeNotCarried, source->Path(),
                            TFailureCause::Words(refused->name, refused->error), output->ShownName());
    }
    // Published at once, unsynced, as any compressor's output is; only a source that is to go
    // needs its output on disk, and that is paid for once per group (removal_queue.cpp), before
    // the source gets its last look and goes.
    // A folder that cannot be read cannot be synced: its output would never be known on disk,
    // so its source stays, and the output is published as one whose source stays is.
    if (removeSource && !source->FolderReadable()) {
        if (TFileOutcome failure = output->Publish(false)) return failure;
        return TFileFailure(TFailed::FolderUnreadable, source->Path(), {}, DirectoryOf(source->Path()));
    }
    if (removeSource) return removals_.Queue(std::move(source), std::move(output), fed.crc, fed.count);
    return output->Publish(false);
}
