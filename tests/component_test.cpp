// The Deflater module loaded as the program loads it, driven through IDeflater and its IStream face.
#include "component/deflater.h"
#include "platform/com.h"
#include "support/component_test_support.h"
#include "support/module_test.h"
#include "support/temp_folder.h"

#include <limits.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using wemble::test::Crc32;
using wemble::test::InflateRaw;
using wemble::test::MakeContent;
using wemble::test::TBytes;
using wemble::test::TContent;

// ReadAll takes any read shorter than this as the end, so a body whose length is an exact multiple
// of 8000 costs one more read that returns zero bytes.
constexpr std::uint32_t kChunk = 8000;  // what the program writes and reads at a time

// Every test below drives deflater_, the IDeflater the base fixture holds, and reaches its stream
// view through Face; the helpers call the face in the order the program does: Write, then Commit,
// then Stat and Read.
class TDeflaterTest : public wemble::test::TModuleTest {
protected:

    // EXPECT rather than ASSERT, since a gtest ASSERT can only be used in a function returning
    // void; on failure the caller gets an empty interface.
    TComInterface<IStream> Face() {
        TComInterface<IStream> face;
        EXPECT_EQ(deflater_->QueryInterface(IID_IStream, face.OutVoid()), S_OK);
        return face;
    }

    // Writes `data` in pieces of the given sizes (cycled; 8000 when empty).
    static void WriteAll(IStream* face, const TBytes& data, const std::vector<std::uint32_t>& pieces = {}) {
        // Example: 10 bytes with pieces {3, 5} are written as 3, 5, then 2, because the third turn
        // wants 3 again but only 2 are left; empty data makes no Write call at all.
        std::size_t offset = 0;
        for (std::size_t i = 0; offset < data.size(); ++i) {
            const std::uint32_t want = pieces.empty() ? kChunk : pieces[i % pieces.size()];
            const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(want, data.size() - offset));
            std::uint32_t written = 0;
            ASSERT_EQ(face->Write(data.data() + offset, size, &written), S_OK);
            // The face must take every byte offered in one call; a partial write would leave the
            // offset wrong for the rest of the loop.
            ASSERT_EQ(written, size);
            offset += size;
        }
    }

    // Reads until a short read, as the program does.
    static TBytes ReadAll(IStream* face) {
        // A 16000-byte body is read as 8000, 8000 and then 0; a 12000-byte one as 8000 and then
        // 4000, which ends the loop.
        TBytes body;
        std::uint8_t buffer[kChunk];
        // The buffer is reused for each read and only its first count bytes are appended.
        for (;;) {
            std::uint32_t count = 0;
            EXPECT_EQ(face->Read(buffer, kChunk, &count), S_OK);
            body.insert(body.end(), buffer, buffer + count);
            if (count < kChunk) return body;
        }
    }

    // The program's whole path for one file; checks everything it can see along the way.
    void RoundTrip(const TBytes& data, const std::vector<std::uint32_t>& pieces = {}) {
        // Each call takes a fresh face from the same object, so consecutive RoundTrip calls are
        // consecutive files on one deflater.
        TComInterface<IStream> face = Face();
        WriteAll(face.Get(), data, pieces);
        ASSERT_EQ(face->Commit(STGC_DEFAULT), S_OK);
        // Stat is asked after Commit, when its size is the body's; before Commit it reports the
        // bytes written instead, as TheFaceAnswersOnlyInItsState checks.
        STATSTG stat{};
        ASSERT_EQ(face->Stat(&stat, STATFLAG_NONAME), S_OK);
        const TBytes body = ReadAll(face.Get());
        EXPECT_EQ(stat.cbSize.QuadPart, body.size());
        // get_CRC32 reports a signed 32-bit value, so it is cast to unsigned before comparing with
        // the CRC of the input.
        std::int32_t crc = 0;
        ASSERT_EQ(deflater_->get_CRC32(&crc), S_OK);
        EXPECT_EQ(static_cast<std::uint32_t>(crc), Crc32(data));
        std::uint64_t in = 0, out = 0;
        EXPECT_EQ(deflater_->get_BytesIn(&in), S_OK);
        EXPECT_EQ(deflater_->get_BytesOut(&out), S_OK);
        // BytesIn counts input and BytesOut counts body, each checked against the lengths actually
        // written and read.
        EXPECT_EQ(in, data.size());
        EXPECT_EQ(out, body.size());
        bool complete = false;
        // complete must come back true, so the body is a whole stream that ends by itself and not
        // one cut short; the inflated bytes must then equal the input exactly.
        const TBytes back = InflateRaw(body, complete);
        EXPECT_TRUE(complete);
        EXPECT_TRUE(back == data) << "inflated " << back.size() << " of " << data.size();
    }
};

// ---- Round trips --------------------------------------------------------------------------

constexpr std::size_t kSmallPiece = 256 * 1024;

// One parameterised case; the name field doubles as the gtest test name, so it must be unique and
// made of letters and digits.
struct TRoundTripCase {
    const char* name;
    std::size_t size;
    TContent content;
    std::int32_t setting;  // 1024 KiB: pieces of 256 KiB, one worker, the body all in the file
    // Accepted values run from 0 to 64, as PropertiesKeepTheirRanges checks; ManyThreads uses the
    // top of that range.
    std::int32_t threads;
    bool randomWrites;  // write sizes 1..8000 at random instead of 8000 each
};

// Combines the deflater fixture with gtest's value parameters so each TRoundTripCase runs as its
// own test.
class TRoundTripTest : public TDeflaterTest, public ::testing::WithParamInterface<TRoundTripCase> {};

// Setting and Threads are set before Face is first asked for, so they apply to the file this case
// writes.
TEST_P(TRoundTripTest, BodyInflatesToTheInputWithItsCrc) {
    const TRoundTripCase& c = GetParam();
    ASSERT_EQ(deflater_->put_Setting(c.setting), S_OK);
    ASSERT_EQ(deflater_->put_Threads(c.threads), S_OK);
    std::vector<std::uint32_t> pieces;
    // Seeded with the size, so each case writes the same content and the same pattern of writes on
    // every run.
    std::mt19937 random(static_cast<std::uint32_t>(c.size));
    // 1 + random() % 8000 gives sizes from 1 to 8000, never 0, so each Write moves the offset
    // forward; WriteAll cycles through the 97 sizes.
    if (c.randomWrites)
        for (int i = 0; i < 97; ++i) pieces.push_back(1 + random() % kChunk);
    // The content seed is also the size, which keeps the data of each case fixed between runs.
    RoundTrip(MakeContent(c.content, c.size, static_cast<std::uint32_t>(c.size)), pieces);
}

// Sizes sit around 8000-byte chunks with the default budget and around 256 KiB pieces with a
// setting of 1024, where a piece may be exactly full, one byte short or one byte over.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TRoundTripTest,
    ::testing::Values(TRoundTripCase{"Empty", 0, TContent::Text, 16380, 0, false},
                      TRoundTripCase{"OneByte", 1, TContent::Random, 16380, 0, false},
                      TRoundTripCase{"OneChunk", 8000, TContent::Text, 16380, 0, false},
                      TRoundTripCase{"ChunkAndOne", 8001, TContent::Random, 16380, 0, false},
                      TRoundTripCase{"TwoChunks", 16000, TContent::Text, 16380, 0, false},
                      // Each write shorter than the longest may be the last: more comes after one.
                      TRoundTripCase{"OnePieceUnevenWrites", 60000, TContent::Text, 16380, 0, true},
                      TRoundTripCase{"OnePieceOneWorker", 30000, TContent::Random, 16380, 1, true},
                      TRoundTripCase{"ManyPiecesText", 9 * 1024 * 1024 + 17, TContent::Text, 16380, 0, true},
                      TRoundTripCase{"ManyPiecesRandom", 7 * 1024 * 1024 + 3, TContent::Random, 16380, 2, false},
                      TRoundTripCase{"PieceMinusOne", kSmallPiece - 1, TContent::Text, 1024, 0, false},
                      TRoundTripCase{"ExactPiece", kSmallPiece, TContent::Text, 1024, 0, false},
                      TRoundTripCase{"ExactPieces", 4 * kSmallPiece, TContent::Random, 1024, 0, false},
                      TRoundTripCase{"PiecePlusOne", kSmallPiece + 1, TContent::Zeros, 1024, 0, true},
                      TRoundTripCase{"SpilledText", 5 * 1024 * 1024, TContent::Text, 1024, 1, true},
                      TRoundTripCase{"SpilledRandom", 3 * 1024 * 1024 + 5, TContent::Random, 1024, 4, false},
                      TRoundTripCase{"ManyThreads", 6 * 1024 * 1024, TContent::Text, 16380, 64, false}),
    [](const ::testing::TestParamInfo<TRoundTripCase>& info) { return std::string(info.param.name); });

// With 256 KiB pieces the 600000-byte input makes three pieces, two full and one of 75712 bytes,
// so every level is checked across piece joins.
TEST_F(TDeflaterTest, EveryLevelRoundTrips) {
    ASSERT_EQ(deflater_->put_Setting(1024), S_OK);  // several pieces even for a small input
    const TBytes data = MakeContent(TContent::Text, 600'000);
    // Levels 1 through 12 are the whole accepted range; the object is reused, so each level is
    // also a new file after the last.
    for (std::int32_t level = 1; level <= 12; ++level) {
        SCOPED_TRACE(level);
        ASSERT_EQ(deflater_->put_Level(level), S_OK);
        RoundTrip(data);
    }
}

// Sizes run from 0 to 65535, so some files may be empty; files 0, 3, 6 and so on are random, the
// rest text, each with its own seed.
TEST_F(TDeflaterTest, ManyFilesInARowOnOneObject) {
    std::mt19937 random(7);
    for (int file = 0; file < 300; ++file) {
        const std::size_t size = random() % (64 * 1024);
        RoundTrip(MakeContent(file % 3 ? TContent::Text : TContent::Random, size, static_cast<std::uint32_t>(file)));
    }
}

// With a setting of 1024 the body goes into a spill file, here placed in a temporary folder the
// test can list afterwards.
TEST_F(TDeflaterTest, SpilledBodyLeavesNoFileBehind) {
    const TempFolder folder;
    ASSERT_EQ(deflater_->put_SpillFolder(folder.path.c_str()), S_OK);
    ASSERT_EQ(deflater_->put_Setting(1024), S_OK);
    RoundTrip(MakeContent(TContent::Random, 2 * 1024 * 1024));
    EXPECT_TRUE(folder.Names().empty());  // the file never had a name
}

// The spill file cannot be made in that folder, so this file fails while the object stays usable
// for the next one.
TEST_F(TDeflaterTest, UnusableSpillFolderFailsTheFileNotTheObject) {
    ASSERT_EQ(deflater_->put_SpillFolder("/nonexistent/wemble"), S_OK);
    ASSERT_EQ(deflater_->put_Setting(1024), S_OK);
    const TBytes data = MakeContent(TContent::Random, 2 * 1024 * 1024);
    {
        TComInterface<IStream> face = Face();
        // Writing stops at the first failing call, since more input after a failure proves
        // nothing.
        HRESULT failure = S_OK;
        for (std::size_t offset = 0; offset < data.size() && SUCCEEDED(failure); offset += kChunk)
            failure = face->Write(data.data() + offset, kChunk, nullptr);
        const HRESULT commit = face->Commit(STGC_DEFAULT);
        // The failure may surface at a Write or only at Commit, so whichever came first must be
        // STG_E_WRITEFAULT, and Commit must fail either way.
        EXPECT_EQ(SUCCEEDED(failure) ? commit : failure, STG_E_WRITEFAULT);
        EXPECT_TRUE(FAILED(commit));
        std::uint8_t buffer[16];
        // count starts at 1 so that the failed Read is seen to reset it to 0.
        std::uint32_t count = 1;
        EXPECT_TRUE(FAILED(face->Read(buffer, sizeof buffer, &count)));
        EXPECT_EQ(count, 0u);
    }
    char reported[PATH_MAX];
    EXPECT_EQ(deflater_->get_SpillFolder(reported, sizeof reported), S_OK);
    EXPECT_STREQ(reported, "/nonexistent/wemble") << "the folder that failed is the one reported";
    // Null clears the folder, and the same data then goes through the whole path on the same
    // object.
    ASSERT_EQ(deflater_->put_SpillFolder(nullptr), S_OK);
    RoundTrip(data);
}

// The folder reported is the one the file under way uses: set before it began, kept until the
// next begins, and the system's temporary folder, as the component chose it, when none was set.
TEST_F(TDeflaterTest, SpillFolderReportedIsTheOneTheFileUses) {
    // Starts as "x" so the failed call is seen to leave an empty string; no file has begun yet, so
    // there is no folder to report.
    char reported[PATH_MAX] = "x";
    EXPECT_EQ(deflater_->get_SpillFolder(reported, sizeof reported), E_UNEXPECTED) << "no file yet";
    EXPECT_STREQ(reported, "");
    EXPECT_EQ(deflater_->get_SpillFolder(nullptr, 10), E_POINTER);

    // Two separate temporary folders, so the report can tell which one a file used.
    const TempFolder first, next;
    ASSERT_EQ(deflater_->put_SpillFolder(first.path.c_str()), S_OK);
    const TBytes data = MakeContent(TContent::Text, 20'000);
    {
        TComInterface<IStream> face = Face();
        WriteAll(face.Get(), data);
        // Changed while the first file is still being written; the report must stay on the folder
        // that file began with.
        ASSERT_EQ(deflater_->put_SpillFolder(next.path.c_str()), S_OK);  // for the next file
        ASSERT_EQ(deflater_->get_SpillFolder(reported, sizeof reported), S_OK);
        EXPECT_EQ(reported, first.path);
        ASSERT_EQ(face->Commit(STGC_DEFAULT), S_OK);
        ReadAll(face.Get());
    }
    ASSERT_EQ(deflater_->get_SpillFolder(reported, sizeof reported), S_OK);
    EXPECT_EQ(reported, first.path) << "the last file's, until the next begins";
    // This RoundTrip begins a new file, which picks up the folder set during the last one.
    RoundTrip(data);
    ASSERT_EQ(deflater_->get_SpillFolder(reported, sizeof reported), S_OK);
    EXPECT_EQ(reported, next.path);

    // Exactly its length and the NUL fit; one byte less does not.
    const std::size_t fits = next.path.size() + 1;
    // Example: a 20-character path fits a buffer of 21; with 20 the call answers
    // E_NOT_SUFFICIENT_BUFFER and leaves an empty string.
    EXPECT_EQ(deflater_->get_SpillFolder(reported, fits), S_OK);
    EXPECT_EQ(reported, next.path);
    EXPECT_EQ(deflater_->get_SpillFolder(reported, fits - 1), E_NOT_SUFFICIENT_BUFFER);
    EXPECT_STREQ(reported, "");

    struct TCase {
        const char* tmpdir;  // null: unset
        const char* expected;
    };
    // TMPDIR is copied out before the loop changes it, since setenv may invalidate the pointer
    // getenv returned; it is put back afterwards.
    const char* const saved = std::getenv("TMPDIR");
    const std::string restore = saved ? saved : "";
    // A relative TMPDIR is not used and /tmp is reported instead, as when TMPDIR is unset.
    for (const TCase& c : {TCase{"/var/tmp", "/var/tmp"}, TCase{"relative/tmp", "/tmp"}, TCase{nullptr, "/tmp"}}) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "unset");
        if (c.tmpdir)
            setenv("TMPDIR", c.tmpdir, 1);
        else
            unsetenv("TMPDIR");
        // Both an empty name and null leave the choice of folder to the component, which makes it
        // when the next file begins.
        ASSERT_EQ(deflater_->put_SpillFolder(c.tmpdir ? "" : nullptr), S_OK);
        RoundTrip(data);
        ASSERT_EQ(deflater_->get_SpillFolder(reported, sizeof reported), S_OK);
        EXPECT_STREQ(reported, c.expected);
    }
    if (saved)
        setenv("TMPDIR", restore.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// The body's length may be asked from the caller's thread at any moment of a file, while the
// workers append to it (the thread-sanitizer run shows it is no race); it only grows.
TEST_F(TDeflaterTest, BytesOutMayBeAskedWhileWorkersAppend) {
    ASSERT_EQ(deflater_->put_Threads(2), S_OK);  // pieces of about 2 MiB, two workers, three slots
    // Data that does not compress is stored at the speed of a copy, so the workers append while
    // the caller is still filling the next piece, not only while it waits for one.
    const TBytes data = MakeContent(TContent::Random, 24 * 1024 * 1024 + 77, 5);
    TComInterface<IStream> face = Face();
    std::uint64_t last = 0;
    // BytesOut is asked after every 8000-byte write and must never fall below the previous answer.
    for (std::size_t offset = 0; offset < data.size(); offset += kChunk) {
        const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(kChunk, data.size() - offset));
        ASSERT_EQ(face->Write(data.data() + offset, size, nullptr), S_OK);
        std::uint64_t now = 0;
        ASSERT_EQ(deflater_->get_BytesOut(&now), S_OK);
        ASSERT_GE(now, last);
        last = now;
    }
    // With three slots, the fourth piece could only be filled once the first was in the body.
    EXPECT_GT(last, 0u) << "some of the body was counted before the input ended";
    // After Commit the count may still grow as the last pieces are finished, but never drops below
    // what was seen during the writes.
    ASSERT_EQ(face->Commit(STGC_DEFAULT), S_OK);
    std::uint64_t committed = 0;
    ASSERT_EQ(deflater_->get_BytesOut(&committed), S_OK);
    EXPECT_GE(committed, last);
    const TBytes body = ReadAll(face.Get());
    // Once Commit has returned, the count equals the length of the body the reads deliver.
    EXPECT_EQ(committed, body.size());
    bool complete = false;
    EXPECT_TRUE(InflateRaw(body, complete) == data);
    EXPECT_TRUE(complete);
}

TEST_F(TDeflaterTest, CountsAndCrcPassFourGibibytes) {
    // Zeros at level 1 keep this quick; what matters is that nothing wraps at 32 bits.
    ASSERT_EQ(deflater_->put_Level(1), S_OK);
    // 4 GiB plus 3 is 4096 full 1 MiB blocks and a 3-byte tail, so the writes loop 4097 times and
    // every count passes 2^32.
    const std::uint64_t total = (std::uint64_t{4} << 30) + 3;
    const TBytes block(1 << 20, 0);
    TComInterface<IStream> face = Face();
    for (std::uint64_t done = 0; done < total;) {
        const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(block.size(), total - done));
        ASSERT_EQ(face->Write(block.data(), size, nullptr), S_OK);
        done += size;
    }
    ASSERT_EQ(face->Commit(STGC_DEFAULT), S_OK);
    std::uint64_t in = 0;
    EXPECT_EQ(deflater_->get_BytesIn(&in), S_OK);
    EXPECT_EQ(in, total);
    const TBytes body = ReadAll(face.Get());

    std::uint64_t inflated = 0;
    bool allZero = true;
    // The body is inflated piece by piece with zlib's raw window of -15, counting bytes in 64 bits
    // and checking zeros without holding 4 GiB of output.
    EXPECT_TRUE(testing_gzip::InflateEach(body, -15, [&](const std::uint8_t* data, std::size_t got) {
        inflated += got;
        allZero = allZero && std::all_of(data, data + got, [](std::uint8_t byte) { return byte == 0; });
    }));
    EXPECT_EQ(inflated, total);
    EXPECT_TRUE(allZero);
    // zlib's own CRC of that many zeros, built from one block's CRC.
    const uLong blockCrc = crc32(0, block.data(), static_cast<uInt>(block.size()));
    // crc32 with a null buffer returns zlib's starting value, which the 4096 block CRCs are then
    // folded into.
    uLong expected = crc32(0, nullptr, 0);
    for (std::uint64_t done = 0; done + block.size() <= total; done += block.size())
        expected = crc32_combine64(expected, blockCrc, static_cast<z_off64_t>(block.size()));
    // total % 1 MiB is 3, so the tail's CRC covers three zero bytes and is folded in last.
    const auto tail = static_cast<uInt>(total % block.size());
    expected = crc32_combine64(expected, crc32(0, block.data(), tail), tail);
    std::int32_t reported = 0;
    ASSERT_EQ(deflater_->get_CRC32(&reported), S_OK);
    EXPECT_EQ(static_cast<std::uint32_t>(reported), expected);
}

// ---- Starting afresh ----------------------------------------------------------------------

enum class TEnding { ReadToEnd, Revert, ReleaseUnread, ReleasePartlyRead, ResetObject, ReleaseUncommitted };

// The first file ends while its pieces are in flight, or while its only piece is with a worker
// (one smaller than a piece, sent off by its short last write).
class TAfreshTest : public TDeflaterTest, public ::testing::WithParamInterface<std::tuple<TEnding, std::size_t>> {};

// Each case ends one file in a given way and then checks that the next two files on the same
// object come out whole.
TEST_P(TAfreshTest, NextFileIsUntouchedByTheLast) {
    // Small pieces, so that many are in flight when the file is dropped; a file of one piece goes
    // to a worker only when its body has room in memory, as with the default budget.
    const bool onePiece = std::get<1>(GetParam()) < kSmallPiece;
    // 20011 bytes is less than one piece and keeps the default budget; 3 MiB + 11 at a setting of
    // 1024 makes 13 pieces of 256 KiB, the last holding 11 bytes.
    ASSERT_EQ(deflater_->put_Setting(onePiece ? kDeflaterDefaultSetting : 1024), S_OK);
    const TBytes first = MakeContent(TContent::Random, std::get<1>(GetParam()), 1);
    {
        TComInterface<IStream> face = Face();
        WriteAll(face.Get(), first);
        const TEnding ending = std::get<0>(GetParam());
        // Revert and ReleaseUncommitted end the file before Commit, with input still open; every
        // other ending commits first.
        if (ending != TEnding::ReleaseUncommitted && ending != TEnding::Revert) {
            ASSERT_EQ(face->Commit(STGC_DEFAULT), S_OK);
        }
        std::uint8_t buffer[kChunk];
        std::uint32_t count = 0;
        switch (ending) {
        case TEnding::ReadToEnd:
            ReadAll(face.Get());
            break;
        case TEnding::Revert:
            EXPECT_EQ(face->Revert(), S_OK);
            // After Revert there is no finished file, so the CRC is not answered; the buffer only
            // serves as storage for the value.
            EXPECT_EQ(deflater_->get_CRC32(reinterpret_cast<std::int32_t*>(buffer)), E_UNEXPECTED);
            break;
        case TEnding::ReleasePartlyRead:
            // Only one chunk of the body is read before the face is released.
            ASSERT_EQ(face->Read(buffer, kChunk, &count), S_OK);
            break;
        case TEnding::ResetObject:
            EXPECT_EQ(deflater_->Reset(), S_OK);
            break;
        case TEnding::ReleaseUnread:
        case TEnding::ReleaseUncommitted:
            break;
        }
    }
    // A file of more than one piece and then an empty file, both checked in full, show nothing
    // carried over from the file ended above.
    RoundTrip(MakeContent(TContent::Text, 1024 * 1024 + 5, 2));
    RoundTrip({});
}

// Six endings times two sizes make twelve cases.
INSTANTIATE_TEST_SUITE_P(Endings, TAfreshTest,
                         ::testing::Combine(::testing::Values(TEnding::ReadToEnd, TEnding::Revert,
                                                              TEnding::ReleaseUnread, TEnding::ReleasePartlyRead,
                                                              TEnding::ResetObject, TEnding::ReleaseUncommitted),
                                            ::testing::Values(3 * 1024 * 1024 + 11, 20011)));

TEST_F(TDeflaterTest, TheFaceAnswersOnlyInItsState) {
    TComInterface<IStream> face = Face();
    const TBytes data = MakeContent(TContent::Text, 20'000);
    std::uint8_t buffer[kChunk];
    // count starts at 7 so the rejected Read is seen to set it to 0.
    std::uint32_t count = 7;
    std::int32_t crc = 0;
    // No file has begun yet, so Read answers STG_E_REVERTED; it answers the same while input is
    // still being written.
    EXPECT_EQ(face->Read(buffer, kChunk, &count), STG_E_REVERTED);
    EXPECT_EQ(count, 0u);
    WriteAll(face.Get(), data);
    EXPECT_EQ(face->Read(buffer, kChunk, &count), STG_E_REVERTED);
    EXPECT_EQ(deflater_->get_CRC32(&crc), E_UNEXPECTED);
    STATSTG stat{};
    ASSERT_EQ(face->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, data.size());  // before Commit: the bytes written
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(stat.pwcsName, nullptr);
    // 7 is not a flag Stat accepts, and the answer is STG_E_INVALIDFLAG.
    EXPECT_EQ(face->Stat(&stat, 7), STG_E_INVALIDFLAG);
    EXPECT_EQ(face->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
    EXPECT_EQ(face->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);

    ASSERT_EQ(face->Commit(STGC_DEFAULT), S_OK);
    // Once committed, the file takes no more input.
    EXPECT_EQ(face->Write(data.data(), 1, nullptr), STG_E_REVERTED);
    EXPECT_EQ(deflater_->get_CRC32(nullptr), E_POINTER);
    EXPECT_EQ(deflater_->get_CRC32(&crc), S_OK);

    ULARGE_INTEGER position{};
    // clone is preset to the face so the failed Clone is seen to set it to null.
    IStream* clone = face.Get();
    // The face only streams forward: seeking, resizing, copying, locking and cloning are all
    // refused with STG_E_INVALIDFUNCTION.
    EXPECT_EQ(face->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, &position), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(face->SetSize(ULARGE_INTEGER{0}), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(face->CopyTo(nullptr, ULARGE_INTEGER{1}, nullptr, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(face->LockRegion(ULARGE_INTEGER{0}, ULARGE_INTEGER{1}, 0), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(face->UnlockRegion(ULARGE_INTEGER{0}, ULARGE_INTEGER{1}, 0), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(face->Clone(&clone), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(clone, nullptr);

    // The whole body is still there after those calls.
    bool complete = false;
    EXPECT_EQ(InflateRaw(ReadAll(face.Get()), complete), data);
    EXPECT_TRUE(complete);
    // The CRC stays answered after the last read, until a new file begins.
    EXPECT_EQ(deflater_->get_CRC32(&crc), S_OK);  // still answered after the body was read
    EXPECT_EQ(static_cast<std::uint32_t>(crc), Crc32(data));
}

// ---- Properties -----------------------------------------------------------------------------

TEST_F(TDeflaterTest, PropertiesKeepTheirRanges) {
    // Rows run in order on one object, so a rejected put must leave the value from the row before:
    // Level 0 still reads 12.
    struct TCase {
        HRESULT (IDeflater::*put)(std::int32_t);
        HRESULT (IDeflater::*get)(std::int32_t*);
        std::int32_t given;
        HRESULT result;
        std::int32_t reads;  // what get answers afterwards
    };
    // 10 reads back as the minimum setting and 0 as the default; -1 is refused and leaves the
    // default from the row before.
    const TCase cases[] = {
        {&IDeflater::put_Level, &IDeflater::get_Level, 1, S_OK, 1},
        {&IDeflater::put_Level, &IDeflater::get_Level, 12, S_OK, 12},
        {&IDeflater::put_Level, &IDeflater::get_Level, 0, E_INVALIDARG, 12},
        {&IDeflater::put_Level, &IDeflater::get_Level, 13, E_INVALIDARG, 12},
        {&IDeflater::put_Threads, &IDeflater::get_Threads, 0, S_OK, 0},
        {&IDeflater::put_Threads, &IDeflater::get_Threads, 64, S_OK, 64},
        {&IDeflater::put_Threads, &IDeflater::get_Threads, 65, E_INVALIDARG, 64},
        {&IDeflater::put_Threads, &IDeflater::get_Threads, -1, E_INVALIDARG, 64},
        {&IDeflater::put_Setting, &IDeflater::get_Setting, 5000, S_OK, 5000},
        {&IDeflater::put_Setting, &IDeflater::get_Setting, 10, S_OK, kDeflaterMinimumSetting},
        {&IDeflater::put_Setting, &IDeflater::get_Setting, 0, S_OK, kDeflaterDefaultSetting},
        {&IDeflater::put_Setting, &IDeflater::get_Setting, -1, E_INVALIDARG, kDeflaterDefaultSetting},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.given);
        // Calls go through member pointers on the raw interface so one loop covers all three
        // properties.
        EXPECT_EQ((deflater_.Get()->*c.put)(c.given), c.result);
        std::int32_t value = -99;
        EXPECT_EQ((deflater_.Get()->*c.get)(&value), S_OK);
        EXPECT_EQ(value, c.reads);
        // A null out pointer is refused with E_POINTER and nothing is written.
        EXPECT_EQ((deflater_.Get()->*c.get)(nullptr), E_POINTER);
    }
    std::int32_t version = 0;
    EXPECT_EQ(deflater_->get_ContractVersion(&version), S_OK);
    EXPECT_EQ(version, kDeflaterContractVersion);
    // The reserved slots of the interface answer E_NOTIMPL.
    EXPECT_EQ(deflater_->Reserved14(), E_NOTIMPL);
    EXPECT_EQ(deflater_->Reserved15(), E_NOTIMPL);
    EXPECT_EQ(deflater_->Reserved18(), E_NOTIMPL);
}

// COM identity: IUnknown asked from either interface must be the same pointer, and each interface
// asked again returns the one already held.
TEST_F(TDeflaterTest, FaceAndObjectShareOneIdentity) {
    TComInterface<IStream> face = Face();
    TComInterface<IUnknown> fromObject, fromFace;
    TComInterface<IDeflater> back;
    TComInterface<IStream> again;
    ASSERT_EQ(deflater_->QueryInterface(IID_IUnknown, fromObject.OutVoid()), S_OK);
    ASSERT_EQ(face->QueryInterface(IID_IUnknown, fromFace.OutVoid()), S_OK);
    ASSERT_EQ(face->QueryInterface(IID_IDeflater, back.OutVoid()), S_OK);
    ASSERT_EQ(face->QueryInterface(IID_IStream, again.OutVoid()), S_OK);
    EXPECT_EQ(fromObject.Get(), fromFace.Get());
    EXPECT_EQ(back.Get(), deflater_.Get());
    EXPECT_EQ(again.Get(), face.Get());
    // none points at itself so the failed query is seen to set it to null; a class id is used
    // where no interface answers.
    void* none = &none;
    EXPECT_EQ(face->QueryInterface(CLSID_Deflater, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // The face alone keeps the object alive.
    deflater_.Reset();
    fromObject.Reset();
    fromFace.Reset();
    back.Reset();
    face.Reset();
    const TBytes data = MakeContent(TContent::Text, 30'000);
    WriteAll(again.Get(), data);
    ASSERT_EQ(again->Commit(STGC_DEFAULT), S_OK);
    bool complete = false;
    EXPECT_EQ(InflateRaw(ReadAll(again.Get()), complete), data);
}

// ---- Loading --------------------------------------------------------------------------------

class TLoadingTest : public ::testing::Test {
protected:
    // COM is started and stopped around each test, since these create objects themselves rather
    // than through the module fixture.
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(TLoadingTest, CreationAnswersForClassInterfaceAndModule) {
    struct TCase {
        // Each row creates the object in its own way and checks the answer.
        const char* folder;  // null: the program's own module folder
        const CLSID* clsid;
        const IID* iid;
        HRESULT result;
    };
    // A class id the module does not serve.
    const CLSID unknownClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Checked at compile time, so the other-version row can never pass by having the same contract
    // version.
    static_assert(WEMBLE_OTHER_CONTRACT_VERSION != kDeflaterContractVersion, "the other module must differ");
    const std::string otherVersion = std::string(WEMBLE_TEST_MODULES) + "/other-version";
    const std::string otherAbi = std::string(WEMBLE_TEST_MODULES) + "/other-abi";
    // A module of another contract version answers E_NOINTERFACE, and one built to another ABI
    // answers CO_E_ERRORINDLL.
    const TCase cases[] = {
        {nullptr, &CLSID_Deflater, &IID_IDeflater, S_OK},
        {nullptr, &CLSID_Deflater, &IID_IUnknown, S_OK},
        {nullptr, &CLSID_Deflater, &IID_IStream, E_NOINTERFACE},
        {nullptr, &unknownClass, &IID_IDeflater, REGDB_E_CLASSNOTREG},
        {otherVersion.c_str(), &CLSID_Deflater, &IID_IDeflater, E_NOINTERFACE},
        {otherAbi.c_str(), &CLSID_Deflater, &IID_IDeflater, CO_E_ERRORINDLL},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.folder ? c.folder : "program folder");
        TComInterface<IUnknown> object;
        const HRESULT hr =
            c.folder ? CoCreateInstanceIn(c.folder, *c.clsid, nullptr, CLSCTX_INPROC_SERVER, *c.iid, object.OutVoid())
                     : CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, *c.iid, object.OutVoid());
        EXPECT_EQ(hr, c.result);
        // An object comes back only on success; any failure leaves the pointer null.
        EXPECT_EQ(static_cast<bool>(object), c.result == S_OK);
    }
}

}  // namespace
