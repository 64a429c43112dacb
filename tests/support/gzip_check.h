// Independent checks of gzip files: zlib's inflate in-process, and the system's gzip.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace testing_gzip {

inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Inflates raw DEFLATE (windowBits -15) or gzip (31) data, handing each piece of output to
// `onPiece`; true only when the data end exactly where the stream does.
template <class OnPiece>
bool InflateEach(const std::vector<std::uint8_t>& in, int windowBits, OnPiece&& onPiece) {
    z_stream s{};
    if (inflateInit2(&s, windowBits) != Z_OK) return false;
    std::vector<std::uint8_t> piece(1 << 20);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    int status = Z_OK;
    while (status == Z_OK) {
        s.next_out = piece.data();
        s.avail_out = static_cast<uInt>(piece.size());
        status = inflate(&s, Z_NO_FLUSH);
        onPiece(piece.data(), piece.size() - s.avail_out);
        if (status == Z_BUF_ERROR && s.avail_in == 0) break;
    }
    const bool whole = status == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return whole;
}

// The whole inflated data; nullopt unless the data end exactly where the stream does.
inline std::optional<std::vector<std::uint8_t>> Inflate(const std::vector<std::uint8_t>& in, int windowBits) {
    std::vector<std::uint8_t> out;
    if (!InflateEach(in, windowBits,
                     [&out](const std::uint8_t* data, std::size_t n) { out.insert(out.end(), data, data + n); }))
        return std::nullopt;
    return out;
}

// What the system's gzip says of a file: true when `gzip -t` accepts it.
inline bool SystemGzipAccepts(const std::string& path) {
    const std::string command = "gzip -t -- '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

}  // namespace testing_gzip
