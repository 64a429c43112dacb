// The per-file job with the real component module, loaded as the program loads it; every output
// is checked by zlib's inflate and by the system's gzip.
#include "jobs/gzip_member.h"
#include "support/gzip_check.h"
#include "support/temp_folder.h"
#include "support/test_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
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

std::vector<std::uint8_t> Text(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> data;
    while (data.size() < n) {
        const std::string line = "line " + std::to_string(random() % 5000) + " of the tyre's log\n";
        data.insert(data.end(), line.begin(), line.end());
    }
    data.resize(n);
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
        RoundTrip(Text(size, static_cast<unsigned>(size)));
    }
}

TEST_F(RealComponent, CancelledFileLeavesTheComponentFreshForTheNext) {
    const std::string first = folder + "/first";
    testing_gzip::WriteAll(first, Text(12 << 20, 3));
    host.onMessages = [this](int pass) {
        if (pass == 700) host.Canceled = true;
    };
    host.DeflateFile(first);
    EXPECT_FALSE(fs::exists(first + ".gz"));
    host.onMessages = nullptr;
    host.Canceled = false;
    RoundTrip(Text(3 << 20, 4));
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

}  // namespace
