// libdeflate does the compression; zlib is only the safety net for a stream that cannot be walked.
#include "component/module/piece_compressor.h"

#include "component/module/stored_stretches.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace wemble::deflater {

TCompressorCache::~TCompressorCache() {
    if (compressor_) libdeflate_free_compressor(compressor_);
}

libdeflate_compressor* TCompressorCache::Get(int level) noexcept {
    if (compressor_ && level_ == level) return compressor_;
    if (compressor_) libdeflate_free_compressor(compressor_);
    compressor_ = libdeflate_alloc_compressor(level);
    level_ = level;
    return compressor_;
}

std::size_t PieceOutputBound(std::size_t inputSize) noexcept {
    // libdeflate's bound needs no compressor for the worst case (stored blocks); zlib's covers
    // the fallback. A sync flush and the reopening each add a few bytes.
    const std::size_t libdeflate = libdeflate_deflate_compress_bound(nullptr, inputSize);
    const std::size_t zlib = compressBound(static_cast<uLong>(inputSize));
    return std::max(libdeflate, zlib) + 64;
}

namespace {

HRESULT CompressWithZlib(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                         std::size_t outputCapacity, int level, bool final, std::size_t& outputSize) noexcept {
    z_stream stream{};
    if (deflateInit2(&stream, std::clamp(level, 1, 9), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return STG_E_INSUFFICIENTMEMORY;
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(inputSize);
    stream.next_out = output;
    stream.avail_out = static_cast<uInt>(outputCapacity);
    const int rc = deflate(&stream, final ? Z_FINISH : Z_SYNC_FLUSH);
    const bool complete = final ? rc == Z_STREAM_END : rc == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
    outputSize = stream.total_out;
    deflateEnd(&stream);
    return complete ? S_OK : E_FAIL;
}

// Enough for a 4 MiB piece cut at every grain; a larger one keeps its rest compressed.
constexpr std::size_t kMaxStretches = 4 * 1024 * 1024 / kStretchGrain + 2;

// The piece as its stretches: stored ones copied into stored blocks, each compressed one a
// stream of its own, reopened like a piece's so that the next stretch follows on a byte
// boundary. False when something does not fit or cannot be walked; the caller then compresses
// the piece whole, so this way only ever saves time.
bool CompressStretches(const std::uint8_t* input, const TStretch* stretches, std::size_t count, std::uint8_t* output,
                       std::size_t outputCapacity, bool final, libdeflate_compressor* compressor, TBlockWalker& walker,
                       std::size_t& outputSize) noexcept {
    std::size_t used = 0;
    // A reopened stream ends in an empty stored block; a stored stretch after it takes over
    // that block's header instead of adding one. Where that header's BFINAL bit is, if so.
    bool openEmpty = false;
    std::uint64_t emptyHeaderBit = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const TStretch& stretch = stretches[k];
        const std::uint8_t* data = input + stretch.begin;
        const bool endsBody = final && k + 1 == count;
        if (stretch.stored) {
            if (openEmpty) used -= 4;
            if (StoredSize(stretch.size) > outputCapacity - used) return false;
            std::size_t rest = stretch.size;
            if (openEmpty) {
                const std::size_t first = std::min(rest, kStoredBlockMax);
                std::uint8_t* block = output + used;
                block[0] = static_cast<std::uint8_t>(first);
                block[1] = static_cast<std::uint8_t>(first >> 8);
                block[2] = static_cast<std::uint8_t>(~first);
                block[3] = static_cast<std::uint8_t>(~first >> 8);
                std::memcpy(block + 4, data, first);
                if (endsBody && first == rest)
                    output[emptyHeaderBit >> 3] |= static_cast<std::uint8_t>(1u << (emptyHeaderBit & 7));
                used += 4 + first;
                data += first;
                rest -= first;
            }
            used += WriteStoredBlocks(data, rest, output + used, endsBody);
            openEmpty = false;
            continue;
        }
        if (outputCapacity - used <= kReopenSlack) return false;
        const std::size_t size = libdeflate_deflate_compress(compressor, data, stretch.size, output + used,
                                                             outputCapacity - used - kReopenSlack);
        if (size == 0) return false;
        if (endsBody) {
            used += size;
            break;
        }
        TStreamShape shape;
        if (!walker.Walk(output + used, size, shape)) return false;
        emptyHeaderBit = std::uint64_t{used} * 8 + shape.endBit;
        used += ReopenStream(output + used, size, shape);
        openEmpty = true;
    }
    outputSize = used;
    return true;
}

}  // namespace

TPieceResult CompressPiece(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                           std::size_t outputCapacity, int level, bool final, TCompressorCache& compressors,
                           TBlockWalker* walker, bool forceZlib, bool storedInPlace) noexcept {
    TPieceResult result;
    result.crc = libdeflate_crc32(0, input, inputSize);
    if (!forceZlib && walker) {
        libdeflate_compressor* compressor = compressors.Get(level);
        if (!compressor) {
            result.status = STG_E_INSUFFICIENTMEMORY;
            return result;
        }
        TStretch stretches[kMaxStretches];
        const std::size_t count = FindStretches(input, inputSize, stretches, kMaxStretches);
        if (storedInPlace && !final && count == 1 && StoredInPlacePartCount(inputSize) / 2 * 5 <= outputCapacity) {
            // Only the headers are written; WriteStoredBlocks' would be the same ones.
            std::uint8_t* header = output;
            for (std::size_t at = 0; at < inputSize; at += kStoredBlockMax, header += 5)
                WriteStoredHeader(std::min(kStoredBlockMax, inputSize - at), false, header);
            result.outputSize = StoredSize(inputSize);
            result.storedInPlace = true;
            return result;
        }
        if (count > 0 && CompressStretches(input, stretches, count, output, outputCapacity, final, compressor, *walker,
                                           result.outputSize))
            return result;
        const std::size_t size =
            libdeflate_deflate_compress(compressor, input, inputSize, output, outputCapacity - kReopenSlack);
        if (size == 0) {
            result.status = E_FAIL;  // cannot happen with PieceOutputBound's room
            return result;
        }
        if (final) {
            result.outputSize = size;
            return result;
        }
        TStreamShape shape;
        if (walker->Walk(output, size, shape)) {
            result.outputSize = ReopenStream(output, size, shape);
            return result;
        }
    }
    result.status = CompressWithZlib(input, inputSize, output, outputCapacity, level, final, result.outputSize);
    return result;
}

std::size_t StoredInPlaceParts(const std::uint8_t* input, std::size_t inputSize, const std::uint8_t* output,
                               struct iovec* parts) noexcept {
    std::size_t count = 0;
    for (std::size_t at = 0; at < inputSize; at += kStoredBlockMax, output += 5) {
        parts[count++] = iovec{const_cast<std::uint8_t*>(output), 5};
        parts[count++] = iovec{const_cast<std::uint8_t*>(input + at), std::min(kStoredBlockMax, inputSize - at)};
    }
    return count;
}

}  // namespace wemble::deflater
