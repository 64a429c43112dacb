// Joining independently compressed pieces: the block walk, the reopening and zlib's fallback way.
#include "component/module/block_join.h"
#include "component/module/piece_compressor.h"
#include "support/component_test_support.h"
#include "support/piece_join.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <tuple>

namespace wemble::deflater {
namespace {

using test::InflateRaw;
using test::JoinPieces;
using test::MakeContent;
using test::TBytes;
using test::TContent;

class TJoinTest : public ::testing::TestWithParam<std::tuple<int, TContent>> {};

TEST_P(TJoinTest, JoinedPiecesInflateToTheInput) {
    const auto [level, content] = GetParam();
    const TBytes data = MakeContent(content, 700'000 + 123, static_cast<std::uint32_t>(level));
    // Odd piece sizes put block and byte boundaries everywhere; zlib's way must join just as well.
    for (const std::size_t pieceSize : {std::size_t{65'537}, std::size_t{250'000}}) {
        for (const bool forceZlib : {false, true}) {
            bool complete = false;
            const TBytes back = InflateRaw(JoinPieces(data, pieceSize, level, forceZlib), complete);
            EXPECT_TRUE(complete) << "piece " << pieceSize << " zlib " << forceZlib;
            EXPECT_TRUE(back == data) << "piece " << pieceSize << " zlib " << forceZlib;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllLevels, TJoinTest,
                         ::testing::Combine(::testing::Range(1, 13),
                                            ::testing::Values(TContent::Text, TContent::Random, TContent::Zeros)));

TEST(TBlockWalkerTest, FindsTheFinalBlockWhereZlibDoes) {
    // zlib's Z_BLOCK stops at the end of each block, which is where the next one's header
    // starts: the last stop is the stream's end, the one before it the final block's header.
    const TBytes data = MakeContent(TContent::Text, 900'000);
    for (int level : {1, 6, 12}) {
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
        TBytes out(libdeflate_deflate_compress_bound(compressor, data.size()));
        out.resize(libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size()));
        libdeflate_free_compressor(compressor);

        TStreamShape shape;
        TBlockWalker walker;
        ASSERT_TRUE(walker.Walk(out.data(), out.size(), shape));

        z_stream stream{};
        inflateInit2(&stream, -15);
        stream.next_in = out.data();
        stream.avail_in = static_cast<uInt>(out.size());
        TBytes sink(data.size() + 1);
        stream.next_out = sink.data();
        stream.avail_out = static_cast<uInt>(sink.size());
        std::vector<std::uint64_t> boundaries{0};
        int rc = Z_OK;
        while (rc == Z_OK) {
            rc = inflate(&stream, Z_BLOCK);
            if (rc == Z_OK && (stream.data_type & 128))
                boundaries.push_back(8 * std::uint64_t{stream.total_in} - (stream.data_type & 7));
        }
        inflateEnd(&stream);
        ASSERT_EQ(rc, Z_STREAM_END);
        ASSERT_GE(boundaries.size(), 3u) << "level " << level;  // else the final block is trivially first
        EXPECT_EQ(shape.endBit, boundaries.back()) << "level " << level;
        EXPECT_EQ(shape.finalHeaderBit, boundaries[boundaries.size() - 2]) << "level " << level;
    }
}

TEST(TBlockWalkerTest, RefusesWhatIsNotOneWholeStream) {
    const TBytes data = MakeContent(TContent::Text, 20'000);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    TBytes out(libdeflate_deflate_compress_bound(compressor, data.size()));
    out.resize(libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);

    TBlockWalker walker;
    TStreamShape shape;
    for (std::size_t cut = 0; cut < out.size(); ++cut)
        EXPECT_FALSE(walker.Walk(out.data(), cut, shape)) << "cut at " << cut;
    // Arbitrary bytes either fail or describe a stream inside them, never read past them.
    for (std::uint32_t seed = 0; seed < 200; ++seed) {
        const TBytes noise = MakeContent(TContent::Random, 1 + seed * 7, seed);
        if (walker.Walk(noise.data(), noise.size(), shape)) {
            EXPECT_LE(shape.endBit, 8 * noise.size());
        }
    }
}

TEST(TReopenStreamTest, EndsOnAByteBoundaryWithAnEmptyStoredBlock) {
    // Every position of the end within a byte: a fixed block of one literal, BFINAL set.
    for (unsigned literalBits = 0; literalBits < 8; ++literalBits) {
        const TBytes data(1 + literalBits, 'x');
        TCompressorCache compressors;
        TBlockWalker walker;
        TBytes out(PieceOutputBound(data.size()));
        const TPieceResult piece =
            CompressPiece(data.data(), data.size(), out.data(), out.size(), 6, false, compressors, &walker);
        ASSERT_EQ(piece.status, S_OK);
        out.resize(piece.outputSize);
        ASSERT_GE(out.size(), 4u);
        EXPECT_EQ(TBytes(out.end() - 4, out.end()), (TBytes{0x00, 0x00, 0xFF, 0xFF}));
        out.insert(out.end(), std::begin(kFinalEmptyBlock), std::end(kFinalEmptyBlock));
        bool complete = false;
        EXPECT_EQ(InflateRaw(out, complete), data);
        EXPECT_TRUE(complete);
    }
}

}  // namespace
}  // namespace wemble::deflater
