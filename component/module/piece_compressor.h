// Compresses one piece of a file into a run of DEFLATE blocks that the next piece can follow.
#pragma once

#include "component/module/block_join.h"
#include "component/module/stored_stretches.h"
#include "platform/com.h"

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>

struct libdeflate_compressor;

namespace wemble::deflater {

// A libdeflate compressor kept for one level; a new level replaces it.
class TCompressorCache {
public:
    TCompressorCache() = default;
    TCompressorCache(const TCompressorCache&) = delete;
    TCompressorCache& operator=(const TCompressorCache&) = delete;
    ~TCompressorCache();
    // Null when out of memory.
    libdeflate_compressor* Get(int level) noexcept;

private:
    libdeflate_compressor* compressor_ = nullptr;
    int level_ = 0;
};

// Room a piece's output needs for `inputSize` bytes, whichever way it is compressed.
std::size_t PieceOutputBound(std::size_t inputSize) noexcept;

struct TPieceResult {
    std::size_t outputSize = 0;
    std::uint32_t crc = 0;
    HRESULT status = S_OK;
    // The piece went out whole as stored blocks whose bytes were left in the input: the output
    // holds only their 5-byte headers, one after another, and StoredInPlaceParts puts the body
    // together. `outputSize` is still the body's length.
    bool storedInPlace = false;
};

// Stretches the piece could not shrink go out as stored blocks, which costs a copy instead of
// a compression; the rest is compressed, each stretch on its own.
// `final`: the piece ends the file, so its stream keeps its final block. Otherwise the stream is
// reopened (walked, final bit cleared, ended on a byte boundary); should the walk ever fail, the
// piece is compressed again by zlib with a sync flush, which ends the same way by construction.
// A null `walker` or `forceZlib` takes zlib's way directly, final or not.
// `storedInPlace`: a piece that is stored whole (and is not final) leaves its bytes where they
// are, for a caller that appends it from its input (see TPieceResult); copying it into the
// output would be one more pass over memory for nothing.
TPieceResult CompressPiece(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                           std::size_t outputCapacity, int level, bool final, TCompressorCache& compressors,
                           TBlockWalker* walker, bool forceZlib = false, bool storedInPlace = false) noexcept;

// The most parts StoredInPlaceParts makes for a piece of `inputSize` bytes.
constexpr std::size_t StoredInPlacePartCount(std::size_t inputSize) noexcept {
    return 2 * ((inputSize + kStoredBlockMax - 1) / kStoredBlockMax);
}
// A stored-in-place piece's body as parts in order (header, bytes, header, bytes...); `parts`
// has room for StoredInPlacePartCount(inputSize). Returns how many it wrote.
std::size_t StoredInPlaceParts(const std::uint8_t* input, std::size_t inputSize, const std::uint8_t* output,
                               struct iovec* parts) noexcept;

}  // namespace wemble::deflater
