// The gzip member (RFC 1952) that every output is: a fixed header, the raw DEFLATE body, a trailer.
#pragma once

#include <array>
#include <cstdint>

namespace gzip {

constexpr std::uint8_t kId1 = 0x1F;
constexpr std::uint8_t kId2 = 0x8B;
constexpr std::uint8_t kMethodDeflate = 0x08;
constexpr std::uint8_t kFlagsNone = 0x00;  // no FTEXT, FHCRC, FEXTRA, FNAME or FCOMMENT
constexpr std::uint8_t kExtraFlagsNone = 0x00;
// The header names the file system of the program's first home, not this one: kept so that
// every output, wherever it was made, begins with the same ten bytes.
constexpr std::uint8_t kOsNtfs = 0x0B;

constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kTrailerSize = 8;

// The same ten bytes for every file: no name, no time stamp, no level hint.
constexpr std::array<std::uint8_t, kHeaderSize> kHeader = {kId1, kId2, kMethodDeflate,  kFlagsNone, 0, 0,
                                                           0,    0,    kExtraFlagsNone, kOsNtfs};

// CRC32 then ISIZE, each least significant byte first. ISIZE is the input's size modulo 2^32.
inline void PutTrailer(std::uint8_t* out, std::uint32_t crc, std::uint64_t inputSize) {
    const std::uint32_t isize = static_cast<std::uint32_t>(inputSize);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(crc >> (8 * i));
        out[4 + i] = static_cast<std::uint8_t>(isize >> (8 * i));
    }
}

}  // namespace gzip
