// Read-back of a published gzip member with zlib's inflate.
#include "jobs/member_check.h"

#include "platform/file_stream.h"

#include <fcntl.h>
#include <zlib.h>

#include <memory>
#include <vector>

std::string VerifyMember(const std::string& name, std::uint32_t crc, std::uint64_t length) {
    TFileDescriptor fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) return "it cannot be read back (" + ErrorText(errno) + ")";

    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return "it cannot be checked (out of memory)";
    const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);

    constexpr std::size_t kPiece = 1 << 16;
    std::vector<unsigned char> in(kPiece), out(kPiece);
    std::uint64_t produced = 0;
    std::uint32_t producedCrc = 0;
    int status = Z_OK;
    for (;;) {
        const ssize_t got = ::read(fd.Get(), in.data(), in.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return "it cannot be read back (" + ErrorText(errno) + ")";
        }
        if (got == 0) break;
        if (status == Z_STREAM_END) return "it holds more than one member";
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(got);
        while (stream.avail_in > 0 && status != Z_STREAM_END) {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) return "it does not read back as valid gzip data";
            const std::size_t made = out.size() - stream.avail_out;
            produced += made;
            producedCrc = static_cast<std::uint32_t>(::crc32(producedCrc, out.data(), static_cast<uInt>(made)));
        }
        if (status == Z_STREAM_END && stream.avail_in > 0) return "it holds more than one member";
    }
    if (status != Z_STREAM_END) return "it ends before its member is complete";
    if (produced != length || producedCrc != crc) return "it does not hold the data that were read";
    return {};
}
