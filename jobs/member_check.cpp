// Read-back of a finished gzip member with zlib's inflate.
#include "jobs/member_check.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>

using texts::TReadBackProblem;

TFileOutcome VerifyMember(int fd, std::uint32_t crc, std::uint64_t length,
                          const std::function<bool(std::uint64_t done)>& goOn, const std::string& sourcePath,
                          const std::string& outputName) {
    const auto found = [&](TReadBackProblem problem, int error = 0) -> TFileOutcome {
        return TFileFailure(TFailed::ReadBack, sourcePath, TFailureCause::ReadBack(problem, error), outputName);
    };

    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return found(TReadBackProblem::CannotCheck);
    const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);

    constexpr std::size_t kPiece = 1 << 16;
    // Neither buffer needs clearing: each is read only where it was just filled.
    const auto in = std::make_unique_for_overwrite<unsigned char[]>(kPiece);
    const auto out = std::make_unique_for_overwrite<unsigned char[]>(kPiece);
    std::uint64_t consumed = 0, produced = 0;
    int status = Z_OK;
    for (;;) {
        const ssize_t got = ::pread(fd, in.get(), kPiece, static_cast<off_t>(consumed));
        if (got < 0) {
            if (errno == EINTR) continue;
            return found(TReadBackProblem::CannotRead, errno);
        }
        if (got == 0) break;
        consumed += static_cast<std::uint64_t>(got);
        if (status == Z_STREAM_END) return found(TReadBackProblem::MoreThanOneMember);
        stream.next_in = in.get();
        stream.avail_in = static_cast<uInt>(got);
        while (stream.avail_in > 0 && status != Z_STREAM_END) {
            stream.next_out = out.get();
            stream.avail_out = static_cast<uInt>(kPiece);
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) return found(TReadBackProblem::NotGzip);
            produced += kPiece - stream.avail_out;
        }
        if (status == Z_STREAM_END && stream.avail_in > 0) return found(TReadBackProblem::MoreThanOneMember);
        if (!goOn(consumed)) return found(TReadBackProblem::CannotRead, ECANCELED);
    }
    if (status != Z_STREAM_END) return found(TReadBackProblem::Truncated);
    // zlib has held the member's own CRC-32 and length against what it inflated, and leaves that
    // CRC-32 in `adler`: both must be those of what was read from the source.
    if (produced != length || stream.adler != crc) return found(TReadBackProblem::WrongData);
    return {};
}
