// Pieces compressed and joined as the engine does, for the component's tests of joining.
#pragma once

#include "component/module/block_join.h"
#include "component/module/piece_compressor.h"
#include "support/component_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

namespace wemble::test {

// Compresses `data` as pieces of `pieceSize`, joins them and returns the raw body (no framing).
// `forceZlib` takes zlib's way for every piece but the last, as when a stream cannot be walked.
inline TBytes JoinPieces(const TBytes& data, std::size_t pieceSize, int level, bool forceZlib = false) {
    deflater::TCompressorCache compressors;
    deflater::TBlockWalker walker;
    TBytes joined;
    std::size_t offset = 0;
    do {
        const std::size_t size = std::min(pieceSize, data.size() - offset);
        const bool final = offset + size == data.size();
        TBytes out(deflater::PieceOutputBound(size));
        const deflater::TPieceResult result =
            deflater::CompressPiece(data.data() + offset, size, out.data(), out.size(), level, final, compressors,
                                    &walker, forceZlib && !final);
        EXPECT_EQ(result.status, S_OK);
        EXPECT_EQ(result.crc, crc32(0, data.data() + offset, static_cast<uInt>(size)));
        joined.insert(joined.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(result.outputSize));
        offset += size;
    } while (offset < data.size());
    return joined;
}

}  // namespace wemble::test
