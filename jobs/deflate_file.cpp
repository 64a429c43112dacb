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

#include <array>
#include <optional>

namespace {

constexpr std::uint32_t kChunk = 8000;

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

void TCompressionJobs::DeflateFile(const std::string& path) {
    // Every way a file can fail comes back here as one warning, shown once.
    if (const TFileOutcome failure = CompressFile(path)) ShowWarning(failure->warning);
}

TFileOutcome TCompressionJobs::CompressFile(const std::string& path) {
    std::optional<TSourceFile> source;
    try {
        source.emplace(path);
    } catch (const Exception& failure) {
        return TFileFailure{failure.Message()};
    }
    const std::uint64_t size = static_cast<std::uint64_t>(source->Identity().st_size);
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
        TOutputFile output(source->Folder(), source->Name() + ".gz", path + ".gz", temporaries_);
        TFileOutcome outcome = WriteMember(path, spillFolder, output, *face.Get(), size, fed);
        // The check box is read once, when the member is complete: a tick made during the file counts.
        if (!outcome && !Canceled) outcome = PublishAndRemove(*source, output, fed, DeleteChecked());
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
            if (FAILED(fed.faceFailure)) return TFileFailure{texts::ComponentFailed(path, spillFolder, fed.faceFailure)};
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
    if (FAILED(crcResult) || static_cast<std::uint32_t>(crc) != fed.crc) return TFileFailure{texts::WrongChecksum(path)};
    return {};
}

TFileOutcome TCompressionJobs::PublishAndRemove(TSourceFile& source, TOutputFile& output, const TFed& fed, bool removeSource) {
    const auto failed = [](std::string warning) { return TFileOutcome{TFileFailure{std::move(warning)}}; };
    if (std::string failure = output.Seal(source.Identity(), source.AccessAcl(), removeSource); !failure.empty())
        return failed(std::move(failure));

    // The one step that destroys data comes last: the member is read back while it is still a
    // private temporary (a cancel meanwhile keeps the source and any earlier output), then it is
    // published, then the output name and the source get one more look, and only then does the
    // source go, with nothing in between.
    if (removeSource) {
        struct stat written {};
        const std::uint64_t outputSize =
            ::fstat(output.Handle(), &written) == 0 ? static_cast<std::uint64_t>(written.st_size) : 0;
        const TProgressScale scale(outputSize);
        SetReadMax(scale(outputSize));
        SetReadPosition(0);
        const TReadBackResult check = VerifyMember(output.Handle(), fed.crc, fed.count, [&](std::uint64_t done) {
            SetReadPosition(scale(done));
            ProcessMessages();
            return !Canceled;
        });
        if (check.stopped) return {};
        if (check.problem)
            return failed(texts::NotDeletedReadBack(source.Path(), output.ShownName(), *check.problem, check.error));
    }
    if (std::string failure = output.Publish(removeSource); !failure.empty()) return failed(std::move(failure));
    if (!removeSource) return {};
    if (!output.StillAtItsName()) return failed(texts::NotDeletedOutputReplaced(source.Path(), output.ShownName()));
    if (!source.StillAtItsName()) return failed(texts::NotDeletedChanged(source.Path()));
    if (const int error = source.Remove(); error != 0) return failed(texts::DeleteFailed(source.Path(), error));
    return {};
}
