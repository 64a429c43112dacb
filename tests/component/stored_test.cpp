// Stored stretches: which bytes the test lets through uncompressed, and bodies that mix them with compressed ones.
#include "component/deflater.h"
#include "component/module/block_join.h"
#include "component/module/piece_compressor.h"
#include "component/module/stored_stretches.h"
#include "support/component_test_support.h"
#include "support/module_test.h"
#include "support/piece_join.h"
#include "support/gzip_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace wemble::deflater {
namespace {

using test::Crc32;
using test::InflateRaw;
using test::JoinPieces;
using test::MakeContent;
using test::TBytes;
using test::TContent;

// Bytes that look random to a histogram but are one short block over and over: matches
// shrink them to a fraction, so storing them would be a loss.
TBytes RepeatedRandom(std::size_t size, std::size_t period, std::uint32_t seed) {
    const TBytes block = MakeContent(TContent::Random, period, seed);
    TBytes data;
    while (data.size() < size) data.insert(data.end(), block.begin(), block.end());
    data.resize(size);
    return data;
}

// Random bytes, from `from` on of only 64 values: no repeats, but a Huffman code shrinks them.
TBytes SixBitsFrom(std::size_t from, std::size_t size) {
    TBytes data = MakeContent(TContent::Random, size, 12);
    for (std::size_t i = from; i < size; ++i) data[i] &= 0x3F;
    return data;
}

// Regions of the given kinds and sizes, one after another.
struct TRegion {
    TContent content;
    std::size_t size;
};
TBytes Regions(std::initializer_list<TRegion> regions) {
    TBytes data;
    std::uint32_t seed = 11;
    for (const TRegion& r : regions) {
        const TBytes part = MakeContent(r.content, r.size, seed++);
        data.insert(data.end(), part.begin(), part.end());
    }
    return data;
}

// zlib's own level 6, as gzip -6 compresses: the size a body has to stay within.
std::size_t ZlibSize(const TBytes& data) {
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    TBytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    const std::size_t size = stream.total_out;
    deflateEnd(&stream);
    return size;
}

// The body framed as one gzip member, which the system's gzip must accept.
bool GzipAcceptsMember(const TBytes& body, const TBytes& data) {
    TBytes member = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    member.insert(member.end(), body.begin(), body.end());
    const std::uint32_t crc = Crc32(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) member.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i) member.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    char name[] = "/tmp/wemble-stored-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return false;
    close(fd);
    testing_gzip::WriteAll(name, member);
    const bool accepted = testing_gzip::SystemGzipAccepts(name);
    unlink(name);
    return accepted;
}

// ---- The test itself --------------------------------------------------------------------

TEST(TStretchTest, StoresOnlyWhatCouldNotShrink) {
    struct TCase {
        const char* name;
        TBytes data;
        bool stored;
    };
    const TCase cases[] = {
        {"random", MakeContent(TContent::Random, kStretchGrain, 1), true},
        {"random, short grain", MakeContent(TContent::Random, 6000, 2), true},
        {"too short to judge", MakeContent(TContent::Random, 3000, 3), false},
        {"text", MakeContent(TContent::Text, kStretchGrain, 4), false},
        {"zeros", MakeContent(TContent::Zeros, kStretchGrain, 5), false},
        {"random, its first kilobyte text", Regions({{TContent::Text, 1024}, {TContent::Random, kStretchGrain - 1024}}),
         false},
        {"random, its second half six bits a byte", SixBitsFrom(kStretchGrain / 2, kStretchGrain), false},
        {"a random 4 KiB block over and over", RepeatedRandom(kStretchGrain, 4096, 6), false},
        {"a random 12 KiB block twice", RepeatedRandom(kStretchGrain, 12 * 1024, 7), false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(LooksIncompressible(c.data.data(), c.data.size()), c.stored) << c.name;
    }
}

TEST(TStretchTest, RepeatsOfTheGrainBeforeCount) {
    // The last grain looks random on its own but copies bytes of the one before, within the
    // window: whether that one was judged random itself or turned down at once. A copy of
    // stored bytes takes the stored stretch's last window into its own compressed one, so
    // fresh random grains in front show where the stored stretch then ends.
    constexpr std::size_t g = kStretchGrain;
    const TBytes copied = MakeContent(TContent::Random, g / 4 * 3, 8);
    const TBytes fresh = MakeContent(TContent::Random, g / 4, 9);
    struct TCase {
        const char* name;
        std::size_t leadGrains;  // fresh random grains before the copied bytes
        TContent firstRest;      // what follows the copied bytes in their grain
        std::size_t stretches;
        std::size_t compressedFrom;  // where the second stretch begins, when there are two
    };
    const TCase cases[] = {
        {"after a random grain", 0, TContent::Random, 0, 0},       // it goes along with its copy: none stored
        {"after a grain that is not", 0, TContent::Zeros, 0, 0},   // neither stored
        {"after three random grains", 2, TContent::Random, 2, g},  // the first stays stored, the rest not
        // The copied bytes are not stored, so the stored grains keep theirs; the last grain
        // is still turned down, though the edge before has been looked past already.
        {"after two random grains and one that is not", 2, TContent::Zeros, 2, 2 * g},
    };
    for (const TCase& c : cases) {
        TBytes data = MakeContent(TContent::Random, c.leadGrains * g, 13);
        data.insert(data.end(), copied.begin(), copied.end());
        const TBytes rest = MakeContent(c.firstRest, g / 4, 10);
        data.insert(data.end(), rest.begin(), rest.end());
        data.insert(data.end(), copied.begin(), copied.end());
        data.insert(data.end(), fresh.begin(), fresh.end());
        TStretch stretches[8];
        const std::size_t count = FindStretches(data.data(), data.size(), stretches, 8);
        ASSERT_EQ(count, c.stretches) << c.name;
        if (count == 2) {
            EXPECT_TRUE(stretches[0].stored);
            EXPECT_FALSE(stretches[1].stored);
            EXPECT_EQ(stretches[1].begin, c.compressedFrom);
        }
    }
}

TEST(TStretchTest, CopiesOfStoredBytesAreCompressedWithThem) {
    // A random file packed twice, as a folder of compressed files often holds: the copy's
    // grains are compressed, and they shrink only when the bytes they copy are compressed in
    // the same stretch, whether the copy's first grain is turned down for its repeats or for
    // a header in front of it. Beyond the window there is nothing to find and the stored
    // stretch keeps its grains, also where the bytes after it repeat only themselves.
    constexpr std::size_t g = kStretchGrain;
    constexpr std::size_t lead = 40'000;
    constexpr std::size_t copy = 20'000;
    const TBytes file = MakeContent(TContent::Random, copy, 41);
    const TBytes other = MakeContent(TContent::Random, copy, 45);
    struct TCase {
        const char* name;
        TContent between;
        std::size_t gap;
        bool copied;              // the file again after the gap, or another one
        std::size_t firstStored;  // the first stretch's size, stored
        std::size_t lastFrom;     // where the last stretch, stored, begins
        bool shrinks;
    };
    // The copy's source starts at `lead`, inside the third grain; the stretch of the copy
    // starts one window before the fourth.
    const TCase cases[] = {
        {"right after it", TContent::Random, 0, true, g, 5 * g, true},
        {"after a header of zeros", TContent::Zeros, 512, true, g, 5 * g, true},
        {"after short text", TContent::Text, 3000, true, g, 6 * g, true},
        {"beyond the window", TContent::Random, 45'000, true, 155'000, 0, false},
        {"beyond the window, after zeros", TContent::Zeros, 45'000, true, 3 * g, 7 * g, false},
        // Looking for copies past the header does not make the fresh grains after it look
        // like repeats of themselves.
        {"another file after a header", TContent::Zeros, 512, false, 3 * g, 4 * g, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto make = [&](const TBytes& second) {
            TBytes data = MakeContent(TContent::Random, lead, 42);
            data.insert(data.end(), file.begin(), file.end());
            const TBytes gap = MakeContent(c.between, c.gap, 43);
            data.insert(data.end(), gap.begin(), gap.end());
            data.insert(data.end(), second.begin(), second.end());
            const TBytes tail = MakeContent(TContent::Random, 30'000, 44);
            data.insert(data.end(), tail.begin(), tail.end());
            return data;
        };
        const TBytes data = make(c.copied ? file : other);

        TStretch stretches[16];
        const std::size_t count = FindStretches(data.data(), data.size(), stretches, 16);
        ASSERT_GE(count, 1u);
        EXPECT_TRUE(stretches[0].stored);
        EXPECT_EQ(stretches[0].size, c.firstStored);
        EXPECT_TRUE(stretches[count - 1].stored);  // the fresh tail stays stored
        EXPECT_EQ(stretches[count - 1].begin, c.lastFrom);

        const TBytes body = JoinPieces(data, 1 << 20, 6);
        bool complete = false;
        EXPECT_TRUE(InflateRaw(body, complete) == data);
        EXPECT_TRUE(complete);
        // Most of the copy is matched, against the same bytes with a fresh file in its place;
        // a stretch without the copied bytes finds half of them at best.
        const TBytes unlike = JoinPieces(make(other), 1 << 20, 6);
        EXPECT_EQ(body.size() + copy / 4 * 3 < unlike.size(), c.shrinks) << body.size() << " against " << unlike.size();
    }
}

// ---- Bodies that mix stored and compressed stretches ---------------------------------------

struct TMixCase {
    const char* name;
    TBytes data;
    std::size_t pieceSize;
    bool shrinks = false;  // to under half: matches were found, not stored over
};

std::vector<TMixCase> MixCases() {
    constexpr std::size_t g = kStretchGrain;
    return {
        {"empty", {}, 256 * 1024},
        {"all random", MakeContent(TContent::Random, 1'000'003, 21), 256 * 1024},
        {"random, exactly one piece", MakeContent(TContent::Random, 256 * 1024, 22), 256 * 1024},
        {"random, exactly one stored block", MakeContent(TContent::Random, kStoredBlockMax, 23), 256 * 1024},
        // Regions of odd sizes so that edges fall inside grains and pieces end inside regions.
        {"random and text alternating",
         Regions({{TContent::Random, 100'001},
                  {TContent::Text, 70'000},
                  {TContent::Random, 300'007},
                  {TContent::Text, 5'000},
                  {TContent::Random, 200'000},
                  {TContent::Zeros, 40'000},
                  {TContent::Random, 150'000}}),
         256 * 1024},
        // Stored stretches right after a compressed one, ending the body in a single block
        // and in several, and a compressed one after a stored one ending it.
        {"text, then one grain of random", Regions({{TContent::Text, 5 * g}, {TContent::Random, g}}), 1 << 20},
        {"text, then random past a stored block", Regions({{TContent::Text, 5 * g}, {TContent::Random, 9 * g + 77}}),
         1 << 20},
        {"random, then text", Regions({{TContent::Random, 5 * g}, {TContent::Text, 3 * g}}), 1 << 20},
        {"one grain each, many times",
         Regions({{TContent::Text, g},
                  {TContent::Random, g},
                  {TContent::Text, g},
                  {TContent::Random, g},
                  {TContent::Text, g},
                  {TContent::Random, g},
                  {TContent::Text, g},
                  {TContent::Random, g}}),
         3 * g},
        {"random repeating within the window", RepeatedRandom(600'000, 20'000, 24), 256 * 1024, true},
    };
}

TEST(TStoredBodyTest, MixedBodiesInflateAndPassGzip) {
    for (const TMixCase& c : MixCases()) {
        for (const int level : {1, 6, 12}) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            const TBytes body = JoinPieces(c.data, c.pieceSize, level);
            bool complete = false;
            const TBytes back = InflateRaw(body, complete);
            EXPECT_TRUE(complete);
            EXPECT_TRUE(back == c.data) << "inflated " << back.size() << " of " << c.data.size();
            EXPECT_TRUE(GzipAcceptsMember(body, c.data));
            if (c.shrinks) {
                EXPECT_LT(body.size(), c.data.size() / 2);
            }
        }
    }
}

TEST(TStoredBodyTest, RandomBodiesAreNoLargerThanZlibs) {
    // Where every grain is stored the blocks are the largest there are, so the body stays
    // below what zlib's smaller stored blocks make of it.
    const TBytes data = MakeContent(TContent::Random, 3'000'000, 31);
    EXPECT_LE(JoinPieces(data, 1 << 20, 6).size(), ZlibSize(data));
}

// ---- The same through the module, as the program drives it --------------------------------

using TStoredModuleTest = wemble::test::TModuleTest;

TEST_F(TStoredModuleTest, MixedFilesRoundTripOnWorkers) {
    // 1024 KiB: pieces of 256 KiB, so every case above crosses pieces on a worker and the
    // body ends on the calling thread.
    ASSERT_EQ(deflater_->put_Setting(1024), S_OK);
    ASSERT_EQ(deflater_->put_Threads(2), S_OK);
    for (const TMixCase& c : MixCases()) {
        SCOPED_TRACE(c.name);
        const TBytes body = Body(c.data);
        EXPECT_TRUE(GzipAcceptsMember(body, c.data));
    }
}

// A piece left in its input: only a piece stored whole that does not end the body, and its
// parts, in order, make the same stream a copy into the output would.
TEST(TStoredInPlaceTest, OnlyWholeStoredPiecesThatDoNotEndTheBody) {
    struct TCase {
        const char* name;
        TBytes data;
        bool final;
        bool inPlace;
    };
    const TCase cases[] = {
        {"random", MakeContent(TContent::Random, 256 * 1024, 21), false, true},
        {"random, whole blocks", MakeContent(TContent::Random, 3 * kStoredBlockMax, 22), false, true},
        {"random, a byte past a block", MakeContent(TContent::Random, 3 * kStoredBlockMax + 1, 23), false, true},
        {"random, ending the body", MakeContent(TContent::Random, 256 * 1024, 24), true, false},
        {"text", MakeContent(TContent::Text, 256 * 1024, 25), false, false},
        {"random with text inside",
         Regions({{TContent::Random, 96 * 1024}, {TContent::Text, 64 * 1024}, {TContent::Random, 96 * 1024}}), false,
         false},
    };
    TCompressorCache compressors;
    TBlockWalker walker;
    for (const TCase& c : cases) {
        TBytes out(PieceOutputBound(c.data.size()));
        const TPieceResult result = CompressPiece(c.data.data(), c.data.size(), out.data(), out.size(), 6, c.final,
                                                  compressors, &walker, false, true);
        ASSERT_EQ(result.status, S_OK) << c.name;
        EXPECT_EQ(result.crc, Crc32(c.data)) << c.name;
        EXPECT_EQ(result.storedInPlace, c.inPlace) << c.name;
        TBytes body;
        if (result.storedInPlace) {
            std::vector<iovec> parts(StoredInPlacePartCount(c.data.size()));
            const std::size_t count = StoredInPlaceParts(c.data.data(), c.data.size(), out.data(), parts.data());
            ASSERT_LE(count, parts.size()) << c.name;
            for (std::size_t i = 0; i < count; ++i) {
                const auto* bytes = static_cast<const std::uint8_t*>(parts[i].iov_base);
                body.insert(body.end(), bytes, bytes + parts[i].iov_len);
            }
            EXPECT_EQ(body.size(), result.outputSize) << c.name;
            EXPECT_EQ(body.size(), StoredSize(c.data.size())) << c.name;
        } else {
            body.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(result.outputSize));
        }
        if (!c.final) body.insert(body.end(), std::begin(kFinalEmptyBlock), std::end(kFinalEmptyBlock));
        bool complete = false;
        EXPECT_TRUE(InflateRaw(body, complete) == c.data) << c.name;
        EXPECT_TRUE(complete) << c.name;
    }
}

}  // namespace
}  // namespace wemble::deflater
