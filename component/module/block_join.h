// Joins independently compressed DEFLATE streams into one: finds a stream's last block and reopens it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wemble::deflater {

// Where a complete raw DEFLATE stream's final block starts and where the stream's bits end.
struct TStreamShape {
    std::uint64_t finalHeaderBit = 0;  // bit offset of the final block's BFINAL bit
    std::uint64_t endBit = 0;          // bit offset just past the final block's end-of-block code
};

// Walks the blocks of one raw DEFLATE stream without producing its output: Huffman symbols are
// skipped by table look-up, which is several times cheaper than inflating. The walker keeps its
// decoding tables between calls, so one per thread avoids allocation per stream.
class TBlockWalker {
public:
    TBlockWalker();

    // False when the bytes are not one well-formed stream ending inside `size`.
    bool Walk(const std::uint8_t* data, std::size_t size, TStreamShape& shape) noexcept;

private:
    bool WalkHuffmanBlock(const std::uint32_t* litlen, const std::uint32_t* dist) noexcept;
    bool WalkHuffmanTail(const std::uint32_t* litlen, const std::uint32_t* dist) noexcept;
    bool ReadDynamicTables() noexcept;

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t pos_ = 0;
    std::vector<std::uint32_t> fixedLitlen_, fixedDist_, litlen_, dist_, lengths_;
};

// Turns a stream whose shape is known into a non-final run of blocks that another stream may
// follow: clears BFINAL and appends an empty stored block, which also ends the run on a byte
// boundary. `buffer` must have room for 5 bytes past `size`. Returns the new length.
std::size_t ReopenStream(std::uint8_t* buffer, std::size_t size, const TStreamShape& shape) noexcept;

// Ends a sequence of reopened runs: an empty final block with fixed codes.
inline constexpr std::uint8_t kFinalEmptyBlock[2] = {0x03, 0x00};
// Room ReopenStream needs past the stream's bytes.
inline constexpr std::size_t kReopenSlack = 5;

}  // namespace wemble::deflater
