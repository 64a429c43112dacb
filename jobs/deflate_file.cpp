// One file to path.gz: pour the source into the component, frame its body as a gzip member,
// publish it, and remove the source only when the member provably holds it.
#include "jobs/gzip_member.h"
#include "jobs/job_host.h"
#include "jobs/member_check.h"
#include "jobs/output_file.h"
#include "jobs/source_file.h"
#include "platform/exceptions.h"
#include "platform/texts.h"

#include <libdeflate.h>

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

// The report texts of the checks on the component path, fixed as the checks show them.
constexpr const char* kDeflaterAssertText = "intf != 0";
constexpr const char* kCrcCheckText = "this->get_CRC32((long*)&pResult)";

}  // namespace

// What feeding the source taught: how much went in, our own CRC of it to check the component's
// against, the component's first failure, and why the source did not go in whole (empty if it did).
struct TJobHost::TFed {
    std::uint64_t count = 0;
    std::uint32_t crc = 0;
    HRESULT faceFailure = S_OK;
    std::string failure;
};

// What writing the member gave: complete (header, body and trailer written, every check passed),
// or the reason it is not (empty for a cancel).
struct TJobHost::TMember {
    bool complete = false;
    std::string failure;
};

void TJobHost::DeflateFile(const std::string& path) {
    std::optional<TSourceFile> source;
    try {
        source.emplace(path);
    } catch (const Exception& failure) {
        ShowWarning(failure.Message());
        return;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(source->Identity().st_size);
    if (!AssertCheck(Questions(), static_cast<bool>(Deflater), kDeflaterAssertText, __FILE__, __LINE__)) return;
    TComInterface<IStream> face;
    if (Deflater->QueryInterface(IID_IStream, face.OutVoid()) != S_OK || !face) return;

    const TProgressScale readScale(size);
    SetReadMax(readScale(size));
    SetWritePosition(0);
    SetFileLabel(path);

    TFed fed = FeedSource(*source, *face.Get(), size);
    source->CloseFile();

    // A cancel, or a source that did not go in whole: the face is emptied for the next file.
    if (Canceled || !fed.failure.empty()) {
        face->Revert();
        face.Reset();
        if (!fed.failure.empty()) ShowWarning(fed.failure);
        return;
    }
    const HRESULT commit = face->Commit(STGC_DEFAULT);
    if (FAILED(commit) && SUCCEEDED(fed.faceFailure)) fed.faceFailure = commit;

    // The output, in a temporary beside the source that takes the output name only when complete.
    try {
        TOutputFile output(source->Folder(), source->Name() + ".gz", path + ".gz", temporaries_);
        const TMember member = WriteMember(path, output, *face.Get(), size, fed);
        std::string failure = member.failure;
        if (member.complete && !Canceled) {
            // Read once, when the member is complete: a tick made during the file still counts.
            failure = PublishAndRemove(*source, output, fed, DeleteChecked());
        }
        if (!failure.empty() && !Canceled) throw Exception(failure);
    } catch (const Exception& failure) {
        ShowWarning(failure.Message());
    }
    face.Reset();
}

TJobHost::TFed TJobHost::FeedSource(TSourceFile& source, IStream& face, std::uint64_t size) {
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
        fed.failure = texts::ReadFailed(source.Path(), source.LastError());
    else if (fed.count != size || !source.UnchangedSinceOpened())
        fed.failure = texts::ChangedWhileRead(source.Path());
    return fed;
}

TJobHost::TMember TJobHost::WriteMember(const std::string& path, TOutputFile& output, IStream& face, std::uint64_t size,
                                        const TFed& fed) {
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
        if (hr != S_OK) return {false, texts::BodyNotDelivered(path, hr)};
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
    if (AssertCheck(Questions(), static_cast<bool>(Deflater), kDeflaterAssertText, __FILE__, __LINE__))
        crcResult = HrCheck(Questions(), Deflater->get_CRC32(&crc), kCrcCheckText, __FILE__, __LINE__);
    gzip::PutTrailer(buffer.data(), static_cast<std::uint32_t>(crc), size);
    if (writeError == 0) writeError = output.Write(buffer.data(), gzip::kTrailerSize);

    if (writeError != 0) return {false, texts::WriteFailed(output.ShownName(), writeError)};
    if (FAILED(fed.faceFailure)) return {false, texts::ComponentFailed(path, fed.faceFailure)};
    if (FAILED(crcResult) || static_cast<std::uint32_t>(crc) != fed.crc) return {false, texts::WrongChecksum(path)};
    return {true, {}};
}

std::string TJobHost::PublishAndRemove(TSourceFile& source, TOutputFile& output, const TFed& fed, bool removeSource) {
    std::string failure = output.Seal(source.Identity(), source.AccessAcl(), removeSource);
    if (!failure.empty()) return failure;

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
            return texts::NotDeletedReadBack(source.Path(), output.ShownName(), *check.problem, check.error);
    }
    failure = output.Publish(removeSource);
    if (!failure.empty() || !removeSource) return failure;
    if (!output.StillAtItsName()) return texts::NotDeletedOutputReplaced(source.Path(), output.ShownName());
    if (!source.StillAtItsName()) return texts::NotDeletedChanged(source.Path());
    if (const int error = source.Remove(); error != 0) return texts::DeleteFailed(source.Path(), error);
    return {};
}
