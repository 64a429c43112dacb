// File systems unlike a local disk, as the preloaded shim makes them. Folders that refuse unnamed
// files: the named temporaries a killed run leaves are recognised and cleared by the next run
// writing there, and nobody else's are touched. File systems that keep a removed file still open
// under a hidden name of their own: no source is open when its name goes.
#include "jobs/output_file.h"
#include "support/fake_deflater.h"
#include "support/gzip_check.h"
#include "support/temp_folder.h"
#include "support/test_window.h"

#include "jobs/texts.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using testing_gzip::ReadAll;

namespace {

// The preloaded shim makes every folder refuse O_TMPFILE while this is set.
class NoUnnamedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("LD_PRELOAD")) GTEST_SKIP() << "runs only with the fault shim preloaded";
        if (geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
        setenv("WEMBLE_SHIM_NO_TMPFILE", "1", 1);
    }
    void TearDown() override { unsetenv("WEMBLE_SHIM_NO_TMPFILE"); }

    // A process that has ended, so its number names no live one (for a while).
    static pid_t DeadPid() {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        return child;
    }

    std::vector<std::string> Temporaries() const {
        std::vector<std::string> names;
        for (const std::string& name : folder.Names())
            if (name.rfind(".wemble-", 0) == 0) names.push_back(name);
        return names;
    }

    TempFolder folder;
    TTemporaryNames naming;
};

TEST_F(NoUnnamedFiles, OnlyOurOwnStaleTemporariesAreCleared) {
    const std::string ours = ".wemble-" + naming.Machine() + naming.Boot() + "-";
    const std::string otherMachine = ".wemble-" + std::string("f00dfeed") + naming.Boot() + "-";
    const std::string earlierBoot =
        ".wemble-" + naming.Machine() + std::string(naming.Boot() == "00000001" ? "00000002" : "00000001") + "-";
    const std::string dead = std::to_string(DeadPid());
    struct Stale {
        std::string name;
        uid_t owner;
        bool cleared;
    };
    const Stale kCases[] = {
        {ours + dead + "-aaaaaaaa", 0, true},                             // a killed run of ours
        {earlierBoot + std::to_string(getpid()) + "-bbbbbbbb", 0, true},  // any process, before a reboot
        {ours + std::to_string(getpid()) + "-cccccccc", 0, false},        // this very process
        {ours + "1-dddddddd", 0, false},                                  // a live process (init)
        {ours + dead + "-eeeeeeee", 65534, false},                        // another user's
        {otherMachine + dead + "-ffffffff", 0, false},                    // another machine's, sharing the folder
        {".wemble-notours", 0, false},                                    // not a name we give
    };
    for (const Stale& stale : kCases) {
        testing_gzip::WriteAll(folder / stale.name, {'t'});
        ASSERT_EQ(chown((folder / stale.name).c_str(), stale.owner, stale.owner), 0);
    }
    testing_gzip::WriteAll(folder / "x", {'x', 'y', 'z'});

    TTestWindow host;
    host.Deflater = TFakeDeflater::Create();
    host.DeflateFile(folder / "x");

    ASSERT_TRUE(host.warnings.empty()) << host.warnings[0];
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(folder / "x.gz"), 31), (std::vector<std::uint8_t>{'x', 'y', 'z'}));
    for (const Stale& stale : kCases) EXPECT_EQ(fs::exists(folder / stale.name), !stale.cleared) << stale.name;
}

// SIGKILL in the middle of a file leaves its temporary; the next file written there clears it.
TEST_F(NoUnnamedFiles, TemporaryOfAKilledRunIsClearedByTheNext) {
    testing_gzip::WriteAll(folder / "big", std::vector<std::uint8_t>(200000, 'b'));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        TTestWindow host;
        host.Deflater = TFakeDeflater::Create();
        host.onMessages = [&](int) {
            if (host.writePosition > 0) {  // the output phase: the temporary exists
                (void)!write(ready[1], "!", 1);
                pause();
            }
        };
        host.DeflateFile(folder / "big");
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(Temporaries().size(), 1u) << "the run under way has its temporary";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(Temporaries().size(), 1u) << "a killed run cannot clear its own";

    testing_gzip::WriteAll(folder / "next", {'n'});
    TTestWindow host;
    host.Deflater = TFakeDeflater::Create();
    host.DeflateFile(folder / "next");

    EXPECT_TRUE(Temporaries().empty());
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"big", "next", "next.gz"}));
}

// Marks a folder append-only (chattr +a) or not; false where the file system has no such mark.
bool SetAppendOnly(const std::string& folder, bool on) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) close(fd);
    return done;
}

// In an append-only folder a named temporary could never take the output name nor be removed:
// none is made, whether or not an output is there already.
TEST_F(NoUnnamedFiles, NoNamedTemporaryIsMadeInAnAppendOnlyFolder) {
    for (const bool outputExists : {false, true}) {
        SCOPED_TRACE(outputExists ? "output exists" : "new output");
        const TempFolder here;
        testing_gzip::WriteAll(here / "y", {'y'});
        if (outputExists) testing_gzip::WriteAll(here / "y.gz", {'k'});
        if (!SetAppendOnly(here.path, true)) GTEST_SKIP() << "no chattr +a on this file system";
        TTestWindow host;
        host.Deflater = TFakeDeflater::Create();
        host.DeflateFile(here / "y");
        SetAppendOnly(here.path, false);
        EXPECT_EQ(host.warnings, std::vector<std::string>{texts::CannotCreate(here / "y.gz", texts::AppendOnlyFolder())});
        EXPECT_EQ(here.Names(), outputExists ? (std::vector<std::string>{"y", "y.gz"}) : std::vector<std::string>{"y"});
    }
}

// Made append-only after the temporary was named, just before it takes the output name: it can
// neither take it nor go, and the warning says that it stays, and under which name.
TEST_F(NoUnnamedFiles, ATemporaryThatCannotBeRemovedIsNamedInTheWarning) {
    const auto arm = reinterpret_cast<void (*)(const char*, int, int, void (*)(void*), void*)>(
        dlsym(RTLD_DEFAULT, "wemble_hook_arm"));
    ASSERT_NE(arm, nullptr);
    testing_gzip::WriteAll(folder / "y", std::vector<std::uint8_t>(30000, 'y'));
    struct Mark {
        std::string folder;
        bool set = false;
        ~Mark() { SetAppendOnly(folder, false); }
    } mark{folder.path};
    arm(
        "renameat", 0, 0, [](void* argument) {
            auto* m = static_cast<Mark*>(argument);
            m->set = SetAppendOnly(m->folder, true);
        },
        &mark);
    TTestWindow host;
    host.Deflater = TFakeDeflater::Create();
    host.DeflateFile(folder / "y");
    reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "wemble_hook_disarm"))();
    SetAppendOnly(folder.path, false);
    if (!mark.set) GTEST_SKIP() << "no chattr +a on this file system";

    const std::vector<std::string> left = Temporaries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(host.warnings, std::vector<std::string>{texts::PublishFailed(folder / "y.gz", texts::TPublishStep::Name, EPERM) + "\n" +
                                                      texts::TemporaryLeft(folder / left[0], EPERM)});
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(folder / left[0]), 31), ReadAll(folder / "y")) << "a complete copy";
}

// How many descriptors of this process are open on `path` (as the kernel names their files).
int OpenOn(const std::string& path) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code gone;  // the listing's own descriptor, closed by now
        const fs::path target = fs::read_symlink(entry.path(), gone);
        if (!gone && target == path) ++count;
    }
    return count;
}

struct KindCase {
    const char* name;
    long type;           // what fstatfs tells of every file
    bool openAtRemoval;  // whether the source may still be open as its name goes
    bool readAgain;      // whether other writers go unseen there, so the source is read again
};

// An NFS client renames a removed open file to .nfsXXXX, a FUSE file system to .fuse_hiddenXXXX
// unless told otherwise, and an SMB server may refuse: there the source must be closed before
// its name goes. On a local disk it stays open a moment more, its last close coming later.
class FileSystemKinds : public ::testing::TestWithParam<KindCase> {
protected:
    void SetUp() override {
        setType = reinterpret_cast<void (*)(long)>(dlsym(RTLD_DEFAULT, "wemble_fs_type"));
        arm = reinterpret_cast<void (*)(const char*, int, int, void (*)(void*), void*)>(
            dlsym(RTLD_DEFAULT, "wemble_hook_arm"));
        disarm = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "wemble_hook_disarm"));
        if (!setType || !arm || !disarm) GTEST_SKIP() << "runs only with the fault shim preloaded";
    }
    void TearDown() override {
        if (disarm) disarm();
        if (setType) setType(0);
    }
    void (*setType)(long) = nullptr;
    void (*arm)(const char*, int, int, void (*)(void*), void*) = nullptr;
    void (*disarm)() = nullptr;
    TempFolder folder;
};

TEST_P(FileSystemKinds, ASourceIsOpenAtItsRemovalOnlyWhereThatKeepsNothing) {
    const std::string source = folder / "notes.txt";
    const std::vector<std::uint8_t> data(30000, 'n');
    testing_gzip::WriteAll(source, data);
    struct Seen {
        std::string source;
        int open = -1;
    } seen{source};
    // Just before the removal of the source's name: the program's only unlinkat here.
    arm(
        "unlinkat", 0, 0,
        [](void* argument) {
            auto* s = static_cast<Seen*>(argument);
            s->open = OpenOn(s->source);
        },
        &seen);
    setType(GetParam().type);

    TTestWindow host;
    host.Deflater = TFakeDeflater::Create();
    host.deleteChecked = true;
    host.DeflateFile(source);

    ASSERT_TRUE(host.warnings.empty()) << host.warnings[0];
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(source + ".gz"), 31), data);
    EXPECT_EQ(seen.open, GetParam().openAtRemoval ? 1 : 0) << "descriptors open on the source as its name went";
    EXPECT_EQ(OpenOn(source + " (deleted)"), 0) << "every descriptor of the removed source is closed by the end";
}

// Where a writer behind the mount can go unseen, the source is opened again by its name and read
// before it goes; where that opening fails, it cannot be known unchanged, and stays. On a local
// disk the watch and the times vouch for it: no second opening, nothing to fail.
TEST_P(FileSystemKinds, ASourceIsReadAgainBeforeItGoesOnlyWhereWritersAreUnseen) {
    const std::string source = folder / "notes.txt";
    const std::vector<std::uint8_t> data(30000, 'n');
    testing_gzip::WriteAll(source, data);
    const auto fault = reinterpret_cast<void (*)(const char*, int, int, const char*)>(dlsym(RTLD_DEFAULT, "wemble_fault_arm"));
    const auto faultDisarm = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "wemble_fault_disarm"));
    ASSERT_TRUE(fault && faultDisarm);
    fault("openat", 1, EIO, "notes.txt");  // the first opening is the reading's; the next fails
    setType(GetParam().type);

    TTestWindow host;
    host.Deflater = TFakeDeflater::Create();
    host.deleteChecked = true;
    host.DeflateFile(source);
    faultDisarm();

    EXPECT_EQ(testing_gzip::Inflate(ReadAll(source + ".gz"), 31), data);
    if (GetParam().readAgain) {
        EXPECT_EQ(host.warnings, std::vector<std::string>{texts::NotDeletedUnverified(source, EIO)});
        EXPECT_EQ(ReadAll(source), data);
    } else {
        EXPECT_TRUE(host.warnings.empty()) << host.warnings[0];
        EXPECT_FALSE(fs::exists(source));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileSystemKinds,
                         ::testing::Values(KindCase{"Ext4", 0xEF53, true, false}, KindCase{"Nfs", 0x6969, false, true},
                                           KindCase{"Fuse", 0x65735546, false, true},
                                           KindCase{"Smb2", 0xFE534D42, false, true},
                                           KindCase{"Overlayfs", 0x794C7630, false, false},
                                           KindCase{"Unknown", 0x12345678, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
