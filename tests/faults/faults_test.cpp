// Injected file-system faults and a full disk: the right message, the source and an earlier
// output kept, and no temporary left.
#include "support/fake_deflater.h"
#include "support/gzip_check.h"
#include "support/list_drop.h"
#include "support/temp_folder.h"
#include "support/test_window.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using testing_gzip::ReadAll;

namespace {

using ArmFn = void (*)(const char*, int, int, const char*);
using DisarmFn = void (*)();
using FsTypeFn = void (*)(long);

std::vector<std::uint8_t> Noise(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> data(n);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    return data;
}

enum class Output { Earlier, Fresh };

struct FaultCase {
    const char* name;
    const char* call;
    int skip;  // calls of it that pass first
    int error;
    const char* warning;
    Output output;
    bool sourceStays;
    // A body of four chunks goes out in one write, header and trailer with it; one of 1 MB in
    // four, the header with the first and the trailer with the last. The source is read ahead
    // in runs of 256 KiB, so a read that fails after some of the file has gone in needs a
    // longer one.
    std::size_t bytes = 30000;
    // What the folder's file system says it is, when not what it is: the syncs differ by kind.
    long fsType = 0;
};

// A file system whose files are synced one by one, and one that is synced whole.
constexpr long kTmpfs = 0x01021994;
constexpr long kExt4 = 0xEF53;

// Each row: one file with "Delete File After Deflate" checked and an earlier output beside it.
const FaultCase kFaults[] = {
    // Not EACCES: a folder that may not be read is still opened, only to name it.
    {"FolderOpen", "open", 0, EIO, "は開けません\nInput/output error", Output::Earlier, true},
    {"InputOpen", "openat", 0, EACCES, "は開けません\nPermission denied", Output::Earlier, true},
    {"InputRead", "read", 0, EIO, "を読み込めませんでした", Output::Earlier, true},
    {"InputReadLater", "read", 2, EIO, "を読み込めませんでした", Output::Earlier, true, 600000},
    {"TemporaryCreate", "openat", 1, ENOSPC, "を作成できません\nNo space left on device", Output::Earlier, true},
    {"HeaderWrite", "write", 0, ENOSPC, "No space left on device", Output::Earlier, true},
    {"BodyWrite", "write", 1, ENOSPC, "No space left on device", Output::Earlier, true, 1000000},
    {"TrailerWriteIo", "write", 3, EIO, "Input/output error", Output::Earlier, true, 1000000},
    // The syncs come after the publishing, once for a group of files: a failed one keeps the source.
    // Each names the step of the publishing that failed.
    {"OutputSync", "fsync", 0, EIO, ": ディスクに同期できませんでした。元のファイルは残してあります", Output::Fresh, true,
     30000, kTmpfs},
    {"FolderSync", "fsync", 1, EIO, ": フォルダーをディスクに同期できませんでした。元のファイルは残してあります",
     Output::Fresh, true, 30000, kTmpfs},
    // Where the file system is synced whole: its sync, the output's own write-back, and the folder's sync after.
    {"FileSystemSync", "syncfs", 0, EIO, ": ディスクに同期できませんでした。元のファイルは残してあります", Output::Fresh,
     true, 30000, kExt4},
    {"OutputWriteBack", "sync_file_range", 0, EIO, ": ディスクに同期できませんでした。元のファイルは残してあります",
     Output::Fresh, true, 30000, kExt4},
    {"FolderSyncAfterFileSystem", "fsync", 0, EIO,
     ": フォルダーをディスクに同期できませんでした。元のファイルは残してあります", Output::Fresh, true, 30000, kExt4},
    {"Link", "linkat", 0, EXDEV, ": 名前を付けられませんでした。元のファイルは残してあります", Output::Earlier, true},
    {"Rename", "renameat", 0, EIO, ": 名前を付けられませんでした。元のファイルは残してあります", Output::Earlier, true},
    {"Permissions", "fchmod", 0, EIO, ": 権限を設定できませんでした。元のファイルは残してあります。\nInput/output error",
     Output::Earlier, true},
    {"SourceDelete", "unlinkat", 0, EACCES, "を削除できませんでした。\nPermission denied", Output::Fresh, true},
};

class InjectedFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        arm = reinterpret_cast<ArmFn>(dlsym(RTLD_DEFAULT, "wemble_fault_arm"));
        disarm = reinterpret_cast<DisarmFn>(dlsym(RTLD_DEFAULT, "wemble_fault_disarm"));
        fsType = reinterpret_cast<FsTypeFn>(dlsym(RTLD_DEFAULT, "wemble_fs_type"));
        if (!arm || !disarm || !fsType) GTEST_SKIP() << "runs only with the fault shim preloaded";
        host.Deflater = TFakeDeflater::Create();
        host.deleteChecked = true;
    }
    void TearDown() override {
        if (disarm) disarm();
        if (fsType) fsType(0);
    }
    ArmFn arm = nullptr;
    DisarmFn disarm = nullptr;
    FsTypeFn fsType = nullptr;
    TTestWindow host;
    TempFolder folder;
};

TEST_P(InjectedFaults, KeepTheSourceAndTheEarlierOutput) {
    const FaultCase& c = GetParam();
    const std::string source = folder.path + "/data.bin";
    const std::vector<std::uint8_t> data = Noise(c.bytes, 1);
    const std::vector<std::uint8_t> earlier = {'o', 'l', 'd'};
    testing_gzip::WriteAll(source, data);
    testing_gzip::WriteAll(source + ".gz", earlier);
    // A umask narrower than the source's bits, so that the output needs its chmod.
    const mode_t oldMask = ::umask(077);

    fsType(c.fsType);
    arm(c.call, c.skip, c.error, nullptr);
    host.DeflateFile(source);
    disarm();
    fsType(0);
    ::umask(oldMask);

    ASSERT_EQ(host.warnings.size(), 1u) << ::testing::PrintToString(host.warnings);
    EXPECT_NE(host.warnings[0].find(c.warning), std::string::npos) << host.warnings[0];
    EXPECT_NE(host.warnings[0].find(source), std::string::npos) << "names the file: " << host.warnings[0];
    EXPECT_EQ(fs::exists(source), c.sourceStays);
    EXPECT_EQ(ReadAll(source), data);
    if (c.output == Output::Earlier)
        EXPECT_EQ(ReadAll(source + ".gz"), earlier);
    else
        EXPECT_EQ(testing_gzip::Inflate(ReadAll(source + ".gz"), 31), data);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"data.bin", "data.bin.gz"})) << "no temporary is left";
}

INSTANTIATE_TEST_SUITE_P(Table, InjectedFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// An output whose source is to go takes its name as it joins its group. Where the naming fails,
// in a drop, that source stays with its warning and the drop goes on: a later file's output
// takes its name as before, and the same file dropped again is done again, since its first turn
// left no output that holds it.
class FailedNaming : public InjectedFaults {};

TEST_F(FailedNaming, InADropKeepsThatTurnsSourceAlone) {
    const std::string first = folder.path + "/a.bin";
    const std::string second = folder.path + "/b.bin";
    const std::vector<std::uint8_t> firstData = Noise(30000, 1), secondData = Noise(20000, 2);
    testing_gzip::WriteAll(first, firstData);
    testing_gzip::WriteAll(second, secondData);
    std::vector<std::string> removed;
    host.onRemoved = [&](const std::string& path) { removed.push_back(path); };
    TListDrop drop({{first, true}, {second, true}, {first, true}});

    arm("linkat", 0, EXDEV, "a.bin.gz");
    host.DropFiles(drop);
    disarm();

    ASSERT_EQ(host.warnings.size(), 1u) << ::testing::PrintToString(host.warnings);
    EXPECT_NE(host.warnings[0].find(": 名前を付けられませんでした。元のファイルは残してあります"), std::string::npos)
        << host.warnings[0];
    EXPECT_NE(host.warnings[0].find(first), std::string::npos) << host.warnings[0];
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{first, second}));
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(first + ".gz"), 31), firstData);
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(second + ".gz"), 31), secondData);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.bin.gz", "b.bin.gz"})) << "no temporary is left";
}

// File systems without POSIX owners or permission bits (FAT, exFAT, NTFS) refuse to set them, or
// say nothing and keep their own: the output is made when what it keeps lets no one read it whom
// the source does not, and refused, naming the step, when it would. The shim makes each listed
// call fail every time, and can give each new file a mode of its own, as a mount's mask does.
struct SealCase {
    const char* name;
    std::vector<std::pair<const char*, int>> refused;  // call, errno
    mode_t sourceMode;
    mode_t newFileMode;      // 0: the mode the program asks for
    bool otherOwner;         // the source is another user's (needs root)
    const char* sourceAcl;   // for setfacl -m, or null
    bool made;
    mode_t outputMode;       // when made
};

constexpr uid_t kOtherUser = 4242;

const SealCase kSeals[] = {
    {"ModeNotImplemented", {{"fchmod", ENOSYS}}, 0644, 0, false, nullptr, true, 0644},
    {"ModeNotImplementedUmaskNarrower", {{"fchmod", ENOSYS}}, 0666, 0, false, nullptr, true, 0644},
    {"ModeNotImplementedWider", {{"fchmod", ENOSYS}}, 0600, 0644, false, nullptr, false, 0},
    {"ModeNotSupported", {{"fchmod", EOPNOTSUPP}}, 0755, 0755, false, nullptr, true, 0755},
    {"ModeNotSupportedWider", {{"fchmod", EOPNOTSUPP}}, 0640, 0644, false, nullptr, false, 0},
    {"ModeNotStored", {{"fchmod", EPERM}}, 0644, 0644, false, nullptr, true, 0644},
    {"ModeNotStoredWider", {{"fchmod", EPERM}}, 0600, 0666, false, nullptr, false, 0},
    {"OwnerNotImplemented", {{"fchown", ENOSYS}}, 0640, 0, true, nullptr, true, 0600},
    {"OwnerNotPermittedGroupWider", {{"fchown", EPERM}, {"fchmod", ENOSYS}}, 0640, 0640, true, nullptr, false, 0},
    {"OwnerNotSupportedOthersWider", {{"fchown", EOPNOTSUPP}, {"fchmod", EOPNOTSUPP}}, 0600, 0604, true, nullptr, false, 0},
    {"AclNotSupported", {{"fsetxattr", EOPNOTSUPP}}, 0640, 0, false, "u:nobody:r--", true, 0600},
    {"AclNotPermittedModeKept", {{"fsetxattr", EPERM}, {"fchmod", EPERM}}, 0644, 0600, false, "u:nobody:r--", true, 0600},
    // Beside an ACL the group bits are its mask: the owning group of this source may not read it.
    {"AclNotImplementedGroupWider", {{"fsetxattr", ENOSYS}, {"fchmod", ENOSYS}}, 0600, 0640, false, "u:nobody:r--", false, 0},
};

class Sealing : public ::testing::TestWithParam<SealCase> {
protected:
    void SetUp() override {
        // The unnamed output is made with the source's bits, which this umask leaves whole.
        oldMask = ::umask(022);
        every = reinterpret_cast<EveryFn>(dlsym(RTLD_DEFAULT, "wemble_fault_every"));
        newFileMode = reinterpret_cast<ModeFn>(dlsym(RTLD_DEFAULT, "wemble_fs_new_file_mode"));
        disarm = reinterpret_cast<DisarmFn>(dlsym(RTLD_DEFAULT, "wemble_fault_disarm"));
        if (!every || !newFileMode || !disarm) GTEST_SKIP() << "runs only with the fault shim preloaded";
        host.Deflater = TFakeDeflater::Create();
        host.deleteChecked = true;
    }
    void TearDown() override {
        if (disarm) disarm();
        ::umask(oldMask);
    }
    mode_t oldMask = 0;
    using EveryFn = void (*)(const char*, int);
    using ModeFn = void (*)(unsigned);
    EveryFn every = nullptr;
    ModeFn newFileMode = nullptr;
    DisarmFn disarm = nullptr;
    TTestWindow host;
    TempFolder folder;
};

TEST_P(Sealing, MadeWhenNoMoreReadableRefusedWhenMore) {
    const SealCase& c = GetParam();
    if (c.otherOwner && geteuid() != 0) GTEST_SKIP() << "needs root to give the source to another user";
    const std::string source = folder.path + "/data.bin";
    const std::vector<std::uint8_t> data = Noise(20000, 3);
    testing_gzip::WriteAll(source, data);
    if (c.otherOwner) {
        ASSERT_EQ(chown(source.c_str(), kOtherUser, kOtherUser), 0);
    }
    ASSERT_EQ(chmod(source.c_str(), c.sourceMode), 0);
    if (c.sourceAcl &&
        std::system(("setfacl -m '" + std::string(c.sourceAcl) + "' '" + source + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "needs setfacl and a file system with ACLs";

    for (const auto& [call, error] : c.refused) every(call, error);
    newFileMode(c.newFileMode);
    host.DeflateFile(source);
    disarm();

    const std::string output = source + ".gz";
    if (c.made) {
        EXPECT_TRUE(host.warnings.empty()) << host.warnings.front();
        EXPECT_EQ(testing_gzip::Inflate(ReadAll(output), 31), data);
        struct stat made {};
        ASSERT_EQ(stat(output.c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 0777, c.outputMode);
        EXPECT_FALSE(fs::exists(source)) << "its output complete, the source goes";
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"data.bin.gz"});
    } else {
        ASSERT_EQ(host.warnings.size(), 1u) << ::testing::PrintToString(host.warnings);
        const std::string& warning = host.warnings[0];
        EXPECT_NE(warning.find(output + " を完成できませんでした: 権限を設定できませんでした。"), std::string::npos)
            << "names the output and the step: " << warning;
        // The cause: the file system's refusal of the mode, in its own words.
        for (const auto& [call, error] : c.refused) {
            if (std::string(call) == "fchmod") {
                EXPECT_NE(warning.find(strerror(error)), std::string::npos) << warning;
            }
        }
        EXPECT_EQ(ReadAll(source), data);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"data.bin"}) << "no output and no temporary";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Sealing, ::testing::ValuesIn(kSeals),
                         [](const auto& info) { return std::string(info.param.name); });

// The component failing at each of its calls is covered with the stand-in component in the jobs
// tests; here the disk itself runs full, at the start and in the middle of the body.
class FullDisk : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FullDisk, KeepsTheSourceAndLeavesNothingBehind) {
    TempFolder mountPoint;
    if (geteuid() != 0 || mount("wemble-full", mountPoint.path.c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint.path};

    const std::string source = mountPoint.path + "/data.bin";
    const std::vector<std::uint8_t> data = Noise(200 * 1024, 2);
    testing_gzip::WriteAll(source, data);
    // Fill what is left but the given room, so the output runs out of space where the row says.
    const std::string filler = mountPoint.path + "/filler";
    {
        std::ofstream fill(filler, std::ios::binary);
        const std::vector<char> block(4096, 'f');
        while (fill.write(block.data(), block.size())) fill.flush();
    }
    fs::resize_file(filler, fs::file_size(filler) - GetParam());

    TTestWindow host;
    host.Deflater = TFakeDeflater::Create();
    host.deleteChecked = true;
    host.DeflateFile(source);

    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_NE(host.warnings[0].find(source + ".gz"), std::string::npos) << host.warnings[0];
    EXPECT_EQ(ReadAll(source), data);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(mountPoint.path)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data.bin", "filler"}));
}

INSTANTIATE_TEST_SUITE_P(Room, FullDisk, ::testing::Values(0, 64 * 1024));

// A folder's sync makes every name in it durable. In a deleting batch no output may get a durable
// name before its content is durable, or a power cut could leave a source beside a broken output
// of it; the next group's outputs, published while a group's step runs, are the ones at risk. The
// shim slows each folder's sync down, so that many of them are published meanwhile.
// Both where each output and folder is synced and where the file system is synced whole.
class SyncOrder : public ::testing::TestWithParam<long> {};

TEST_P(SyncOrder, NoOutputNameIsMadeDurableBeforeItsContent) {
    using WatchFn = void (*)(int, unsigned);
    using ViolationsFn = int (*)();
    const auto watch = reinterpret_cast<WatchFn>(dlsym(RTLD_DEFAULT, "wemble_sync_watch"));
    const auto violations = reinterpret_cast<ViolationsFn>(dlsym(RTLD_DEFAULT, "wemble_sync_violations"));
    const auto fsType = reinterpret_cast<FsTypeFn>(dlsym(RTLD_DEFAULT, "wemble_fs_type"));
    if (!watch || !violations || !fsType) GTEST_SKIP() << "runs only with the fault shim preloaded";
    TempFolder folder;
    std::vector<TDroppedItem> items;
    std::vector<std::vector<std::uint8_t>> contents;
    for (int i = 0; i < 400; ++i) {
        items.push_back({folder / ("f" + std::to_string(i)), true});
        contents.push_back(Noise(500 + i, static_cast<unsigned>(i)));
        testing_gzip::WriteAll(items.back().text, contents.back());
    }
    TTestWindow host;
    host.Deflater = TFakeDeflater::Create();
    host.deleteChecked = true;
    TListDrop drop(items);

    fsType(GetParam());
    watch(1, 3000);
    host.DropFiles(drop);
    const int early = violations();
    watch(0, 0);
    fsType(0);

    EXPECT_TRUE(host.warnings.empty()) << host.warnings.front();
    EXPECT_EQ(early, 0) << "names of outputs made durable before their content";
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_FALSE(fs::exists(items[i].text));
        EXPECT_EQ(testing_gzip::Inflate(ReadAll(items[i].text + ".gz"), 31), contents[i]) << items[i].text;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SyncOrder, ::testing::Values(kTmpfs, kExt4),
                         [](const auto& info) { return std::string(info.param == kExt4 ? "SyncedWhole" : "FileByFile"); });

}  // namespace
