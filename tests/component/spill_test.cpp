// The body's buffer on its own: parts appended across the memory limit read back as one run of bytes.
#include "component/module/spill_buffer.h"
#include "support/component_test_support.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/uio.h>

#include <filesystem>
#include <vector>

namespace wemble::deflater {
namespace {

using test::MakeContent;
using test::TBytes;
using test::TContent;

TBytes ReadBack(TSpillBuffer& body, std::size_t chunk) {
    TBytes back;
    std::vector<std::uint8_t> buffer(chunk);
    for (;;) {
        std::size_t done = 0;
        EXPECT_EQ(body.Read(buffer.data(), chunk, done), S_OK);
        back.insert(back.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
        if (done < chunk) return back;
    }
}

// Gathered appends whose memory limit falls before, inside, at the end of and past their parts,
// with empty parts among them: the body is the parts in order, whichever side holds them.
TEST(TSpillBufferTest, GatheredPartsReadBackInOrderAcrossTheMemoryLimit) {
    const TBytes data = MakeContent(TContent::Random, 300 * 1000 + 7, 31);
    // Part sizes, cycled over the data; the zeros are empty parts.
    const std::vector<std::size_t> sizes{5, 65535, 0, 5, 1, 12345, 0};
    const std::size_t limits[] = {0, 3, 5, 65540, 65541, 100 * 1000, data.size(), 2 * data.size()};
    for (const std::size_t limit : limits) {
        TSpillBuffer body;
        body.Configure(limit, "");
        std::size_t at = 0;
        std::vector<iovec> parts;
        for (std::size_t i = 0; at < data.size(); ++i) {
            const std::size_t size = std::min(sizes[i % sizes.size()], data.size() - at);
            parts.push_back(iovec{const_cast<std::uint8_t*>(data.data() + at), size});
            at += size;
            // Appends of a few parts each, so that the limit falls inside some and between others.
            if (parts.size() == 3 || at == data.size()) {
                ASSERT_EQ(body.Append(parts.data(), parts.size()), S_OK) << limit;
                parts.clear();
            }
        }
        EXPECT_EQ(body.Size(), data.size()) << limit;
        EXPECT_TRUE(ReadBack(body, 8000) == data) << "limit " << limit;
        body.Clear();
        EXPECT_EQ(body.Size(), 0u);
    }
}

// Descriptors of this process open on something inside `folder` (an unnamed file shows as
// "<folder>/#<inode> (deleted)").
int OpenInside(const std::string& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind(folder + "/", 0) == 0) ++count;
    }
    return count;
}

// A body that outgrew memory leaves nothing open once it is read and cleared, or dropped
// unread: an unnamed file held between files would keep its folder's file system busy.
TEST(TSpillBufferTest, ItsFileIsLetGoWithItsBody) {
    TempFolder folder;
    const TBytes data = MakeContent(TContent::Random, 200 * 1000, 32);
    for (const bool readFirst : {true, false}) {
        TSpillBuffer body;
        body.Configure(1000, folder.path);
        ASSERT_EQ(body.Append(data.data(), data.size()), S_OK);
        EXPECT_EQ(OpenInside(folder.path), 1) << "the overflow goes to a file in the folder";
        if (readFirst) EXPECT_TRUE(ReadBack(body, 8000) == data);
        body.Clear();
        EXPECT_EQ(OpenInside(folder.path), 0) << (readFirst ? "read" : "dropped unread");
        // And the next body opens one again.
        body.Configure(1000, folder.path);
        ASSERT_EQ(body.Append(data.data(), data.size()), S_OK);
        EXPECT_TRUE(ReadBack(body, 8000) == data);
        body.Clear();
    }
}

}  // namespace
}  // namespace wemble::deflater
