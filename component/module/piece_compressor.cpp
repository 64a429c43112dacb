// libdeflate does the compression; zlib is only the safety net for a stream that cannot be walked.
#include "component/module/piece_compressor.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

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

}  // namespace

TPieceResult CompressPiece(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                           std::size_t outputCapacity, int level, bool final, TCompressorCache& compressors,
                           TBlockWalker* walker, bool forceZlib) noexcept {
    TPieceResult result;
    result.crc = libdeflate_crc32(0, input, inputSize);
    if (!forceZlib && walker) {
        libdeflate_compressor* compressor = compressors.Get(level);
        if (!compressor) {
            result.status = STG_E_INSUFFICIENTMEMORY;
            return result;
        }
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

}  // namespace wemble::deflater
