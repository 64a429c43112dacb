// Finds the stretches of a piece that DEFLATE could not shrink, and writes them as stored blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wemble::deflater {

// The grain of the test: small enough that an incompressible region inside a file is found
// close to its edges, large enough that the byte counts say something about the data.
inline constexpr std::size_t kStretchGrain = 16 * 1024;
// The most one stored block holds (its length field is 16 bits).
inline constexpr std::size_t kStoredBlockMax = 65535;

// One stretch of a piece: `stored` ones go out as stored blocks, the rest is compressed.
struct TStretch {
    std::size_t begin = 0;
    std::size_t size = 0;
    bool stored = false;
};

// Cuts `data` into alternating stretches, grain by grain: a grain is stored when its bytes are
// spread nearly evenly over all 256 values (so a Huffman code gains almost nothing) and it
// repeats nothing found within DEFLATE's window. Neighbours of one kind merge, and a compressed
// stretch whose first window copies bytes of the stored one before it takes that one's last
// window (or all of it, when shorter) along, so its matches there are kept. Writes at most
// `capacity` stretches and returns how many it wrote, or 0 when the piece has no stored stretch
// at all (or needs more than `capacity`), so the caller compresses it whole.
std::size_t FindStretches(const std::uint8_t* data, std::size_t size, TStretch* stretches,
                          std::size_t capacity) noexcept;

// The same judgement for one run of bytes on its own, as a grain with nothing before it.
bool LooksIncompressible(const std::uint8_t* data, std::size_t size) noexcept;

// Room stored blocks need for `size` bytes.
inline constexpr std::size_t StoredSize(std::size_t size) noexcept {
    return size + 5 * ((size + kStoredBlockMax - 1) / kStoredBlockMax);
}

// A stored block's header for `length` bytes (at most kStoredBlockMax), starting on a byte
// boundary: BFINAL, BTYPE 00 and the padding in one byte, then LEN and NLEN.
inline void WriteStoredHeader(std::size_t length, bool final, std::uint8_t* out) noexcept {
    out[0] = final ? 1 : 0;
    out[1] = static_cast<std::uint8_t>(length);
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(~length);
    out[4] = static_cast<std::uint8_t>(~length >> 8);
}

// Writes `size` bytes as stored blocks starting on a byte boundary at `out` (which has room
// for StoredSize(size)); `final` sets BFINAL on the last one. Nothing for no bytes. Returns the
// bytes written.
std::size_t WriteStoredBlocks(const std::uint8_t* data, std::size_t size, std::uint8_t* out, bool final) noexcept;

}  // namespace wemble::deflater
