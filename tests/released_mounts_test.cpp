// After a batch, however it ended, the program holds nothing on the file systems it worked on:
// with the jobs still alive, as with the window still open, an image's mount unmounts (a USB
// stick ejects). The file is big enough that the component's body outgrows its memory and
// waits in a temporary file of its own, in the source's folder.
#include "jobs/texts.h"
#include "support/gzip_check.h"
#include "support/list_drop.h"
#include "support/mounted_image.h"
#include "support/real_window.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using testing_gzip::ReadAll;

namespace {

using FaultArmFn = void (*)(const char*, int, int, const char*);
using FaultDisarmFn = void (*)();

// How the batch ends: its source kept, its source deleted, its source failing to read midway,
// its body finding the disk full, Cancel clicked midway.
enum class TEnd { Kept, Deleted, ReadFails, DiskFull, Canceled };

const char* EndName(TEnd end) {
    switch (end) {
    case TEnd::Kept:
        return "Kept";
    case TEnd::Deleted:
        return "Deleted";
    case TEnd::ReadFails:
        return "ReadFails";
    case TEnd::DiskFull:
        return "DiskFull";
    case TEnd::Canceled:
        return "Canceled";
    }
    return "?";
}

struct TRow {
    TMedia media;
    TEnd end;
};

// Past the whole memory budget (16 MiB), and bytes that do not shrink: the body outgrows memory.
constexpr std::size_t kSource = 17 << 20;
// The source's reads are of 256 KiB, its chunks of 8000 bytes: a failure or a cancel after this
// many, 12 MiB in, comes once the body has spilled.
constexpr int kReadsBeforeFailure = 48;
constexpr int kPassesBeforeCancel = 12 * (1 << 20) / 8000;

std::vector<std::uint8_t> Incompressible(std::size_t size) {
    std::mt19937 random(5);
    std::vector<std::uint8_t> data(size);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    return data;
}

// Fills the file system with one file until it takes no more.
void FillUp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::vector<std::uint8_t> block(1 << 20, 'z');
    for (std::size_t size = block.size(); size >= 512; size /= 2)
        while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    ::fsync(fd);
    ::close(fd);
}

// Every descriptor of this process on the device `device`, and every inotify watch there, as
// "/proc/self/fd" and "fdinfo" show them.
std::vector<std::string> HeldOn(dev_t device) {
    std::vector<std::string> held;
    // fdinfo gives a watch's device as the kernel encodes it.
    char kernelDevice[32];
    std::snprintf(kernelDevice, sizeof kernelDevice, "sdev:%x ", (major(device) << 20) | minor(device));
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const std::string fd = entry.path().filename();
        struct stat target {};
        std::error_code ignored;
        const std::string name = fs::read_symlink(entry.path(), ignored).string();
        if (::stat(entry.path().c_str(), &target) == 0 && target.st_dev == device) held.push_back(fd + " -> " + name);
        std::ifstream info("/proc/self/fdinfo/" + fd);
        for (std::string line; std::getline(info, line);)
            if (line.rfind("inotify", 0) == 0 && (line + " ").find(kernelDevice) != std::string::npos)
                held.push_back(fd + " watches: " + line);
    }
    return held;
}

class ReleasedMounts : public ::testing::TestWithParam<TRow> {
protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }
};

TEST_P(ReleasedMounts, NothingIsHeldOnceTheBatchEnds) {
    const TRow& row = GetParam();
    const auto faultArm = reinterpret_cast<FaultArmFn>(dlsym(RTLD_DEFAULT, "wemble_fault_arm"));
    const auto faultDisarm = reinterpret_cast<FaultDisarmFn>(dlsym(RTLD_DEFAULT, "wemble_fault_disarm"));
    if (row.end == TEnd::ReadFails && (!faultArm || !faultDisarm)) GTEST_SKIP() << "runs only with the fault shim preloaded";
    TMountedImage image(row.media);
    if (!image.WhyNot().empty()) GTEST_SKIP() << TMountedImage::Name(row.media) << ": " << image.WhyNot();
    const std::string folder = image.Path() + "/drop", source = folder + "/capture.raw";
    ASSERT_TRUE(fs::create_directory(folder));
    const std::vector<std::uint8_t> data = Incompressible(kSource);
    testing_gzip::WriteAll(source, data);
    ASSERT_EQ(fs::file_size(source), kSource);
    if (row.end == TEnd::DiskFull) FillUp(image.Path() + "/filler");
    struct stat mount {};
    ASSERT_EQ(::stat(image.Path().c_str(), &mount), 0);

    // The jobs live on past the batch, as they do in the open window.
    TRealWindow window;
    window.host.deleteChecked = row.end != TEnd::Kept;
    TListDrop drop({{source, true}});
    if (row.end == TEnd::ReadFails) faultArm("read", kReadsBeforeFailure, EIO, nullptr);
    if (row.end == TEnd::Canceled)
        window.host.onMessages = [&](int pass) { window.host.Canceled = window.host.Canceled || pass == kPassesBeforeCancel; };
    window.host.DropFiles(drop);
    if (faultDisarm) faultDisarm();

    const std::vector<std::string>& warnings = window.host.warnings;
    if (row.end == TEnd::Kept || row.end == TEnd::Deleted) {
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        EXPECT_EQ(testing_gzip::Inflate(ReadAll(source + ".gz"), 31), data) << "the output is whole";
        EXPECT_EQ(fs::exists(source), row.end == TEnd::Kept);
    } else if (row.end == TEnd::Canceled) {
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        EXPECT_EQ(fs::file_size(source), kSource) << "a cancel keeps the source";
        EXPECT_FALSE(fs::exists(source + ".gz"));
    } else {
        ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
        if (row.end == TEnd::ReadFails) {
            EXPECT_EQ(warnings[0], texts::ReadFailed(source, EIO));
        } else {
            EXPECT_NE(warnings[0].find(source), std::string::npos) << warnings[0];
        }
        EXPECT_EQ(fs::file_size(source), kSource) << "the source stays";
        EXPECT_FALSE(fs::exists(source + ".gz"));
    }

    EXPECT_EQ(HeldOn(mount.st_dev), std::vector<std::string>{}) << "held after the batch";
    EXPECT_EQ(::umount2(image.Path().c_str(), 0), 0) << "umount: " << std::strerror(errno);
}

std::vector<TRow> Rows() {
    std::vector<TRow> rows;
    for (TMedia media : {TMedia::Ext4WholeSeconds, TMedia::ExFatFuse})
        for (TEnd end : {TEnd::Kept, TEnd::Deleted, TEnd::ReadFails, TEnd::DiskFull, TEnd::Canceled}) rows.push_back({media, end});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, ReleasedMounts, ::testing::ValuesIn(Rows()), [](const auto& info) {
    return std::string(TMountedImage::Name(info.param.media)) + EndName(info.param.end);
});

}  // namespace
