// One file to path.gz: pour the source into the component, frame its body as a gzip member,
// publish it, and remove the source only when the published member provably holds it.
#include "jobs/gzip_member.h"
#include "jobs/job_host.h"
#include "jobs/member_check.h"
#include "jobs/output_file.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"

#include <libdeflate.h>
#include <unistd.h>

#include <array>
#include <cinttypes>
#include <cstdio>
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

std::string Hex(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "%08" PRIX32, static_cast<std::uint32_t>(code));
    return text;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// What phase 1 learnt about the source; empty `failure` when every byte of it went in unchanged.
struct TSourceResult {
    std::uint64_t fed = 0;
    std::uint32_t crc = 0;  // our own CRC of what was fed, to check the output against
    std::string failure;
};

}  // namespace

void TJobHost::DeflateFile(const std::string& path) {
    const std::string outputName = path + ".gz";

    // 1. The source, opened without blocking and only if it is a regular file.
    std::optional<TFileStream> input;
    try {
        input.emplace(path, fmOpenRead | fmShareDenyNone);
    } catch (const Exception& failure) {
        ShowWarning(failure.Message());
        return;
    }
    const struct stat identity = input->Identity();

    // 2-3. Its size, and the component's stream face.
    const std::uint64_t size = static_cast<std::uint64_t>(input->Size());
    if (!AssertCheck(Questions(), static_cast<bool>(Deflater), "intf != 0", __FILE__, __LINE__)) return;
    TComInterface<IStream> face;
    if (Deflater->QueryInterface(IID_IStream, face.OutVoid()) != S_OK || !face) return;

    // 4. The display for this file.
    const TProgressScale readScale(size);
    SetReadMax(readScale(size));
    SetWritePosition(0);
    SetFileLabel(path);

    // 5. Phase 1: the source into the face, a chunk at a time.
    std::array<std::uint8_t, kChunk> buffer;
    TSourceResult source;
    HRESULT faceFailure = S_OK;
    for (;;) {
        if (Canceled) break;
        const std::int64_t n = input->Read(buffer.data(), kChunk);
        if (n != 0) {
            const HRESULT hr = face->Write(buffer.data(), static_cast<std::uint32_t>(n), nullptr);
            if (FAILED(hr) && SUCCEEDED(faceFailure)) faceFailure = hr;
            source.crc = static_cast<std::uint32_t>(libdeflate_crc32(source.crc, buffer.data(), static_cast<size_t>(n)));
            source.fed += static_cast<std::uint64_t>(n);
            SetReadPosition(readScale(source.fed));
            ProcessMessages();
        }
        if (n < kChunk) break;
    }
    if (!Canceled) {
        struct stat after {};
        if (input->LastError() != 0)
            source.failure = "Could not read " + path + ": " + ErrorText(input->LastError()) + ". No output was written.";
        else if (source.fed != size || ::fstat(input->Handle(), &after) != 0 || !SameFile(identity, after))
            source.failure = path + " changed while it was being compressed. No output was written.";
    }
    // 6.
    input.reset();

    // 7. A cancel, or a source that did not go in whole: the face is emptied for the next file.
    if (Canceled || !source.failure.empty()) {
        face->Revert();
        face.Reset();
        if (!source.failure.empty()) ShowWarning(source.failure);
        return;
    }

    // 8.
    const HRESULT commit = face->Commit(STGC_DEFAULT);
    if (FAILED(commit) && SUCCEEDED(faceFailure)) faceFailure = commit;

    // 9-13. The output phase, in a temporary that takes the output name only when complete.
    try {
        TOutputFile output(outputName);
        int writeError = output.Write(gzip::kHeader.data(), gzip::kHeader.size());

        STATSTG stat{};
        const bool haveLength = SUCCEEDED(face->Stat(&stat, STATFLAG_NONAME));
        const std::uint64_t bodyLength = haveLength ? stat.cbSize.QuadPart : size;
        const TProgressScale writeScale(bodyLength);
        SetWriteMax(writeScale(bodyLength));

        std::uint64_t written = 0;
        std::string failure;
        bool complete = false;
        for (;;) {
            if (Canceled) break;
            std::uint32_t delivered = 0;
            const HRESULT hr = face->Read(buffer.data(), kChunk, &delivered);
            if (hr != S_OK) {
                failure = "The compressor could not deliver the compressed data of " + path + " (error " + Hex(hr) +
                          "). No output was written.";
                break;
            }
            if (delivered > 0) {
                if (writeError == 0) writeError = output.Write(buffer.data(), delivered);
                written += delivered;
                SetWritePosition(writeScale(written));
                ProcessMessages();
            }
            if (delivered >= kChunk) continue;

            // The body is complete: the trailer.
            std::int32_t crc = 0;
            HRESULT crcResult = E_POINTER;
            if (AssertCheck(Questions(), static_cast<bool>(Deflater), "intf != 0", __FILE__, __LINE__))
                crcResult = HrCheck(Questions(), Deflater->get_CRC32(&crc), "this->get_CRC32((long*)&pResult)",
                                    __FILE__, __LINE__);
            gzip::PutTrailer(buffer.data(), static_cast<std::uint32_t>(crc), size);
            if (writeError == 0) writeError = output.Write(buffer.data(), gzip::kTrailerSize);

            if (writeError != 0)
                failure = "Could not write " + outputName + ": " + ErrorText(writeError) + ". No output was written.";
            else if (FAILED(faceFailure))
                failure = "The compressor failed on " + path + " (error " + Hex(faceFailure) + "). No output was written.";
            else if (FAILED(crcResult) || static_cast<std::uint32_t>(crc) != source.crc)
                failure = "The compressor gave a wrong checksum for " + path + ". No output was written.";
            else
                complete = true;
            break;
        }

        if (complete && !Canceled) {
            // Read once, when the member is complete: a tick made during the file still counts.
            const bool removeSource = DeleteChecked();
            failure = output.Publish(identity, removeSource);
            if (!failure.empty()) {
                failure += " The source was kept.";
            } else if (removeSource) {
                failure = RemoveSource(path, identity, outputName, source.crc, source.fed);
            }
        }
        if (!failure.empty() && !Canceled) throw Exception(failure);
    } catch (const Exception& failure) {
        ShowWarning(failure.Message());
    }

    // 14.
    face.Reset();
}

std::string TJobHost::RemoveSource(const std::string& path, const struct stat& identity,
                                   const std::string& outputName, std::uint32_t crc, std::uint64_t length) {
    // The one step that destroys data: only for the very file that was read, and only once the
    // published output has been read back and found to hold exactly what was read.
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0 || !SameFile(identity, now))
        return path + " was not deleted: it changed after it was compressed.";
    const std::string problem = VerifyMember(outputName, crc, length);
    if (!problem.empty()) return path + " was not deleted: " + outputName + " " + problem + ".";
    if (::unlink(path.c_str()) != 0) return "Could not delete " + path + ": " + ErrorText(errno) + ".";
    return {};
}
