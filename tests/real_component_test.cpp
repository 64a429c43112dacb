// The per-file job with the real component module, loaded as the program loads it; every output
// is checked by zlib's inflate and by the system's gzip.
#include "jobs/gzip_member.h"
#include "support/gzip_check.h"
#include "support/sample_text.h"
#include "support/temp_folder.h"
#include "support/test_window.h"

#include "jobs/texts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>

namespace fs = std::filesystem;
using testing_gzip::ReadAll;

namespace {

class RealComponent : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_Deflater, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDeflater,
                                   host.Deflater.OutVoid()),
                  S_OK);
        host.Deflater->put_Setting(kDeflaterDefaultSetting);
    }
    void TearDown() override {
        host.Deflater.Reset();
        CoUninitialize();
    }

    std::vector<std::uint8_t> RoundTrip(const std::vector<std::uint8_t>& data) {
        const std::string source = folder + "/input";
        testing_gzip::WriteAll(source, data);
        host.DeflateFile(source);
        EXPECT_TRUE(host.warnings.empty()) << host.warnings.front();
        EXPECT_TRUE(testing_gzip::SystemGzipAccepts(source + ".gz"));
        std::vector<std::uint8_t> member = ReadAll(source + ".gz");
        EXPECT_EQ(testing_gzip::Inflate(member, 31), data);
        return member;
    }

    TTestWindow host;
    TempFolder temp;
    const std::string& folder = temp.path;
};

std::vector<std::uint8_t> Random(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> data(n);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    return data;
}

TEST_F(RealComponent, HeaderAndTrailerBytes) {
    const std::vector<std::uint8_t> abc = RoundTrip({'a', 'b', 'c'});
    EXPECT_EQ(std::vector<std::uint8_t>(abc.begin(), abc.begin() + 10),
              (std::vector<std::uint8_t>{0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B}));
    EXPECT_EQ(std::vector<std::uint8_t>(abc.end() - 8, abc.end()),
              (std::vector<std::uint8_t>{0xC2, 0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00}));

    const std::vector<std::uint8_t> eightThousand = RoundTrip(Random(8000, 1));
    EXPECT_EQ(std::vector<std::uint8_t>(eightThousand.end() - 4, eightThousand.end()),
              (std::vector<std::uint8_t>{0x40, 0x1F, 0x00, 0x00}));

    const std::vector<std::uint8_t> empty = RoundTrip({});
    EXPECT_EQ(std::vector<std::uint8_t>(empty.end() - 4, empty.end()), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

// Sizes around the chunk and the component's pieces, in random and in compressible data; each
// file runs on the same component, so each also shows that it started afresh.
TEST_F(RealComponent, RoundTripsOfManySizes) {
    for (std::size_t size : {std::size_t{1}, std::size_t{7999}, std::size_t{16001}, std::size_t{1} << 20,
                             (std::size_t{5} << 20) + 3, std::size_t{23} << 20}) {
        RoundTrip(Random(size, static_cast<unsigned>(size)));
        RoundTrip(SampleText(size, static_cast<unsigned>(size)));
    }
}

TEST_F(RealComponent, CancelledFileLeavesTheComponentFreshForTheNext) {
    const std::string first = folder + "/first";
    testing_gzip::WriteAll(first, SampleText(12 << 20, 3));
    host.onMessages = [this](int pass) {
        if (pass == 700) host.Canceled = true;
    };
    host.DeflateFile(first);
    EXPECT_FALSE(fs::exists(first + ".gz"));
    host.onMessages = nullptr;
    host.Canceled = false;
    RoundTrip(SampleText(3 << 20, 4));
}

// Beyond 4 GiB: one valid member whose ISIZE is the size modulo 2^32.
TEST_F(RealComponent, SparseFileOfFiveGibibytes) {
    const std::string source = folder + "/sparse";
    const std::uint64_t size = (std::uint64_t{5} << 30) + 12345;
    {
        const int fd = ::open(source.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ASSERT_EQ(::pwrite(fd, "end", 3, static_cast<off_t>(size - 3)), 3);
        ::close(fd);
    }
    host.DeflateFile(source);
    ASSERT_TRUE(host.warnings.empty()) << host.warnings.front();
    EXPECT_LE(host.readMax, INT32_MAX);
    EXPECT_EQ(host.readPosition, host.readMax);

    // Inflate as a stream: the data are too big to hold.
    const std::vector<std::uint8_t> member = ReadAll(source + ".gz");
    std::uint64_t total = 0;
    std::string last;
    EXPECT_TRUE(testing_gzip::InflateEach(member, 31, [&](const std::uint8_t* data, std::size_t made) {
        total += made;
        last.append(reinterpret_cast<const char*>(data), made);
        if (last.size() > 3) last.erase(0, last.size() - 3);
    }));
    EXPECT_EQ(total, size);
    EXPECT_EQ(last, "end");
    const std::uint32_t isize = member[member.size() - 4] | member[member.size() - 3] << 8 |
                                member[member.size() - 2] << 16 | static_cast<std::uint32_t>(member.back()) << 24;
    EXPECT_EQ(isize, static_cast<std::uint32_t>(size));
}

// The body's overflow lives beside the output: a small temporary folder does not matter, and a
// folder without room for it fails the file with a message that says so.
struct SpillCase {
    const char* name;
    bool smallOutputFolder;  // else the temporary folder is the small one
};

class SpillFolder : public RealComponent, public ::testing::WithParamInterface<SpillCase> {
protected:
    // A tmpfs of `megabytes` at a fresh folder, unmounted at the end.
    bool MountSmall(const std::string& at, int megabytes) {
        if (geteuid() != 0) return false;
        const std::string options = "size=" + std::to_string(megabytes) + "m";
        if (mount("wemble-small", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        mounted.push_back(at);
        return true;
    }
    void TearDown() override {
        RealComponent::TearDown();
        for (const std::string& at : mounted) umount2(at.c_str(), MNT_DETACH);
        if (oldTmpdir)
            setenv("TMPDIR", oldTmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    std::vector<std::string> mounted;
    std::optional<std::string> oldTmpdir =
        std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    TempFolder small, roomy;
};

TEST_P(SpillFolder, OverflowNeedsRoomOnlyWhereTheOutputGoes) {
    const SpillCase& c = GetParam();
    const std::vector<std::uint8_t> data = Random(40 << 20, 11);  // far past what the body keeps in memory
    // The small folder holds the source and little more when it is the output's; a few MiB when
    // it is only the temporary folder.
    if (!MountSmall(small.path, c.smallOutputFolder ? 44 : 4)) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const std::string folderOfOutput = c.smallOutputFolder ? small.path : roomy.path;
    setenv("TMPDIR", (c.smallOutputFolder ? roomy.path : small.path).c_str(), 1);
    const std::string source = folderOfOutput + "/big.bin";
    testing_gzip::WriteAll(source, data);

    host.DeflateFile(source);

    EXPECT_EQ(ReadAll(source), data) << "the source stays";
    std::vector<std::string> left;
    for (const auto& folder : {small.path, roomy.path})
        for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    if (c.smallOutputFolder) {
        ASSERT_EQ(host.warnings.size(), 1u);
        const std::string& warning = host.warnings[0];
        EXPECT_NE(warning.find(texts::ShownPath(source)), std::string::npos) << warning;
        // The folder the component reports, as the user knows it, not the job's descriptor name for it.
        EXPECT_NE(warning.find("フォルダー " + texts::ShownPath(small.path) + " に"), std::string::npos) << warning;
        EXPECT_EQ(warning.find("/proc/self/fd/"), std::string::npos) << warning;
        EXPECT_NE(warning.find(texts::SystemCause(ENOSPC)), std::string::npos) << warning;
        EXPECT_EQ(left, std::vector<std::string>{"big.bin"}) << "no stray file";
    } else {
        EXPECT_TRUE(host.warnings.empty()) << host.warnings[0];
        EXPECT_EQ(testing_gzip::Inflate(ReadAll(source + ".gz"), 31), data);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"big.bin", "big.bin.gz"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SpillFolder,
                         ::testing::Values(SpillCase{"SmallTemporaryFolder", false},
                                           SpillCase{"SmallOutputFolder", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
