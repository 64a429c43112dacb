// Read-back of a finished gzip member with zlib's inflate.
#include "jobs/member_check.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <vector>

using texts::TReadBackProblem;

TReadBackResult VerifyMember(int fd, std::uint32_t crc, std::uint64_t length,
                             const std::function<bool(std::uint64_t done)>& goOn) {
    TReadBackResult result;
    const auto found = [&result](TReadBackProblem problem, int error = 0) {
        result.problem = problem;
        result.error = error;
        return result;
    };

    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return found(TReadBackProblem::CannotCheck);
    const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);

    constexpr std::size_t kPiece = 1 << 16;
    std::vector<unsigned char> in(kPiece), out(kPiece);
    std::uint64_t consumed = 0, produced = 0;
    std::uint32_t producedCrc = 0;
    int status = Z_OK;
    for (;;) {
        const ssize_t got = ::pread(fd, in.data(), in.size(), static_cast<off_t>(consumed));
        if (got < 0) {
            if (errno == EINTR) continue;
            return found(TReadBackProblem::CannotRead, errno);
        }
        if (got == 0) break;
        consumed += static_cast<std::uint64_t>(got);
        if (status == Z_STREAM_END) return found(TReadBackProblem::MoreThanOneMember);
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(got);
        while (stream.avail_in > 0 && status != Z_STREAM_END) {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) return found(TReadBackProblem::NotGzip);
            const std::size_t made = out.size() - stream.avail_out;
            produced += made;
            producedCrc = static_cast<std::uint32_t>(::crc32(producedCrc, out.data(), static_cast<uInt>(made)));
        }
        if (status == Z_STREAM_END && stream.avail_in > 0) return found(TReadBackProblem::MoreThanOneMember);
        if (!goOn(consumed)) {
            result.stopped = true;
            return result;
        }
    }
    if (status != Z_STREAM_END) return found(TReadBackProblem::Truncated);
    if (produced != length || producedCrc != crc) return found(TReadBackProblem::WrongData);
    return result;
}
