// Checks that powercut_fs keeps exactly what was made durable: each case runs a small workload on a
// mount through powercut-run, then the backing folder is compared with what a power cut must leave.
//
// The workloads run in a child: this program started again with --workload NAME, its working
// folder the mount point. Needs root, /dev/fuse and fusermount3; without them it reports 77.
#include "powercut/fuse_ready.h"
#include "support/temp_folder.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Tree = std::map<std::string, std::string>;  // path -> content; a folder is "name/" -> ""

// --- In the child, on the mount ---

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Get() const { return fd_; }

private:
    int fd_;
};

// A step that fails ends the workload with a line saying which.
#define STEP(call)                                                                   \
    do {                                                                             \
        if ((call) < 0) {                                                            \
            std::fprintf(stderr, "workload: %s: %s\n", #call, std::strerror(errno)); \
            return 1;                                                                \
        }                                                                            \
    } while (0)

// A step that must fail with EIO, the power being gone.
#define DEAD(call)                                                                                         \
    do {                                                                                                   \
        errno = 0;                                                                                         \
        if ((call) >= 0 || errno != EIO) {                                                                 \
            std::fprintf(stderr, "workload: %s did not fail with EIO: %s\n", #call, std::strerror(errno)); \
            return 1;                                                                                      \
        }                                                                                                  \
    } while (0)

int Put(int fd, const char* text) {
    return ::write(fd, text, std::strlen(text)) == (ssize_t)std::strlen(text) ? 0 : -1;
}

int SyncFolder(const char* path) {
    Fd folder(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.Get() < 0 ? -1 : ::fsync(folder.Get());
}

int CreateWritten(const char* name, const char* text, bool sync) {
    Fd fd(::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.Get() < 0 || Put(fd.Get(), text) < 0) return -1;
    return sync ? ::fsync(fd.Get()) : 0;
}

int UnsyncedNewFile() {
    STEP(CreateWritten("a", "hello", false));
    return 0;
}

int UnsyncedContentUnderDurableName() {
    Fd fd(::open("a", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    STEP(fd.Get());
    STEP(SyncFolder("."));
    STEP(Put(fd.Get(), "hello"));
    return 0;
}

int FileSyncedFolderNot() {
    STEP(CreateWritten("a", "hello", true));
    return 0;
}

int FileAndFolderSynced() {
    STEP(CreateWritten("a", "hello", true));
    STEP(SyncFolder("."));
    return 0;
}

int OverwriteUnsynced() {
    Fd fd(::open("a", O_WRONLY | O_TRUNC | O_CLOEXEC));
    STEP(fd.Get());
    STEP(Put(fd.Get(), "new"));
    return 0;
}

int OverwriteSynced() {
    Fd fd(::open("a", O_WRONLY | O_TRUNC | O_CLOEXEC));
    STEP(fd.Get());
    STEP(Put(fd.Get(), "new"));
    STEP(::fdatasync(fd.Get()));
    return 0;
}

int PublishOver(bool syncFolder) {
    STEP(CreateWritten(".a.gz.tmp", "new archive", true));
    STEP(::rename(".a.gz.tmp", "a.gz"));
    if (syncFolder) STEP(SyncFolder("."));
    return 0;
}
int RenameOverUnsynced() { return PublishOver(false); }
int RenameOverSynced() { return PublishOver(true); }

// The flag reaches the backing folder: an existing name is neither replaced nor lost.
int NoReplaceKeepsTarget() {
    STEP(CreateWritten("b", "new", true));
    errno = 0;
    if (::renameat2(AT_FDCWD, "b", AT_FDCWD, "a", RENAME_NOREPLACE) == 0 || errno != EEXIST) {
        std::fprintf(stderr, "workload: RENAME_NOREPLACE: %s\n", std::strerror(errno));
        return 1;
    }
    STEP(SyncFolder("."));
    return 0;
}

int UnlinkUnsynced() {
    STEP(::unlink("src"));
    return 0;
}

int UnlinkSynced() {
    STEP(::unlink("src"));
    STEP(SyncFolder("."));
    return 0;
}

int RenameKeepsContent() {
    STEP(CreateWritten("a", "hello", true));
    STEP(SyncFolder("."));
    STEP(::rename("a", "b"));
    STEP(SyncFolder("."));
    return 0;
}

int HardLinkSharesDurableContent() {
    STEP(::link("a", "b"));
    STEP(SyncFolder("."));
    Fd fd(::open("b", O_WRONLY | O_CLOEXEC));
    STEP(fd.Get());
    STEP(::pwrite(fd.Get(), "TWO", 3, 0));
    return 0;
}

int UnlinkedOpenFileSynced() {
    Fd fd(::open("a", O_RDWR | O_CLOEXEC));
    STEP(fd.Get());
    STEP(::unlink("a"));
    STEP(::pwrite(fd.Get(), "new", 3, 0));
    STEP(::fsync(fd.Get()));
    return 0;
}

int SubfolderParentUnsynced() {
    STEP(::mkdir("d", 0755));
    STEP(CreateWritten("d/f", "hello", true));
    STEP(SyncFolder("d"));
    return 0;
}

int SubfolderParentSynced() {
    if (SubfolderParentUnsynced() != 0) return 1;
    STEP(SyncFolder("."));
    return 0;
}

// Run with the cut after two operations: the creation and the write.
int DeadAfterCut() {
    Fd fd(::open("a", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    STEP(fd.Get());
    STEP(Put(fd.Get(), "hello"));
    DEAD(::fsync(fd.Get()));
    struct stat st;
    DEAD(::stat("keep", &st));
    DEAD(::open("b", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    DEAD(::mkdir("d", 0755));
    return 0;
}

// A careful publish-and-delete, as a deleting batch does it for one file.
int PublishAndDelete() {
    STEP(CreateWritten(".src.gz.tmp", "compressed", true));
    STEP(::rename(".src.gz.tmp", "src.gz"));
    STEP(SyncFolder("."));
    STEP(::unlink("src"));
    STEP(SyncFolder("."));
    return 0;
}

// A process of the machine makes a mount namespace of its own while the file system is mounted,
// and so holds a copy of the mount past the unmount; its number goes to $POWERCUT_HOLDER_FILE.
int HeldFromAnotherNamespace() {
    int ready[2];
    STEP(::pipe(ready));
    const pid_t holder = ::fork();
    STEP(holder);
    if (holder == 0) {
        ::close(ready[0]);
        // Out of the mount, so that only the copy holds it; private, so that no unmount elsewhere
        // reaches the copy.
        if (::chdir("/") != 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(1);
        if (::write(ready[1], "x", 1) != 1) ::_exit(1);
        ::close(ready[1]);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) return 1;
    std::ofstream(std::getenv("POWERCUT_HOLDER_FILE")) << holder;
    STEP(CreateWritten("a", "hello", false));
    return 0;
}

const std::map<std::string, std::function<int()>> kWorkloads = {
    {"UnsyncedNewFile", UnsyncedNewFile},
    {"UnsyncedContentUnderDurableName", UnsyncedContentUnderDurableName},
    {"FileSyncedFolderNot", FileSyncedFolderNot},
    {"FileAndFolderSynced", FileAndFolderSynced},
    {"OverwriteUnsynced", OverwriteUnsynced},
    {"OverwriteSynced", OverwriteSynced},
    {"RenameOverUnsynced", RenameOverUnsynced},
    {"RenameOverSynced", RenameOverSynced},
    {"NoReplaceKeepsTarget", NoReplaceKeepsTarget},
    {"UnlinkUnsynced", UnlinkUnsynced},
    {"UnlinkSynced", UnlinkSynced},
    {"RenameKeepsContent", RenameKeepsContent},
    {"HardLinkSharesDurableContent", HardLinkSharesDurableContent},
    {"UnlinkedOpenFileSynced", UnlinkedOpenFileSynced},
    {"SubfolderParentUnsynced", SubfolderParentUnsynced},
    {"SubfolderParentSynced", SubfolderParentSynced},
    {"DeadAfterCut", DeadAfterCut},
    {"PublishAndDelete", PublishAndDelete},
    {"HeldFromAnotherNamespace", HeldFromAnotherNamespace},
};

// --- In the test, around the mount ---

void Write(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::string Read(const std::string& path) {
    std::ostringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    return content.str();
}

Tree Listing(const std::string& root) {
    Tree tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_symlink())
            tree[name] = "@" + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            tree[name + "/"] = "";
        else
            tree[name] = Read(entry.path());
    }
    return tree;
}

std::string Show(const Tree& tree) {
    std::string text = "{";
    for (const auto& [name, content] : tree) text += " " + name + "=\"" + content + "\"";
    return text + " }";
}

struct Outcome {
    int status = -1;     // the workload's, or 125 for the harness
    std::string report;  // "ops=N cut=0|1"
};

std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// One mount of `backing` through powercut-run, the workload `name` on it.
Outcome RunOnMount(const TempFolder& scratch, const std::string& name, std::optional<int> cutAfter, bool cut = true) {
    const std::string backing = scratch / "backing";
    const std::string report = scratch / "report";
    std::vector<std::string> args = {POWERCUT_RUN, "--fs", POWERCUT_FS, "--timeout", "30", "--report", report};
    if (cutAfter) args.insert(args.end(), {"--cut-after", std::to_string(*cutAfter)});
    if (!cut) args.push_back("--no-cut");
    args.insert(args.end(), {backing, "--", Self(), "--workload", name});
    std::vector<char*> argv = powercut::ArgvOf(args);

    Outcome run;
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int wstatus = 0;
    if (child < 0 || ::waitpid(child, &wstatus, 0) != child) return run;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.report = Read(report);
    std::filesystem::remove(report);
    return run;
}

// Whatever the cut, nothing of the file system's own is left beside the backing folder.
void ExpectOnlyBacking(const TempFolder& scratch) { EXPECT_EQ(scratch.Names(), std::vector<std::string>{"backing"}); }

void Prepare(const TempFolder& scratch, const Tree& before) {
    std::filesystem::create_directory(scratch / "backing");
    for (const auto& [name, content] : before) Write(scratch / ("backing/" + name), content);
}

struct Case {
    std::string workload;
    Tree before;  // in the backing folder at mount: durable
    Tree after;   // the backing folder once the power is cut at the end
    std::optional<int> cutAfter = std::nullopt;
};

const Case kCases[] = {
    {"UnsyncedNewFile", {}, {}},
    {"UnsyncedContentUnderDurableName", {}, {{"a", ""}}},
    {"FileSyncedFolderNot", {}, {}},
    {"FileAndFolderSynced", {}, {{"a", "hello"}}},
    {"OverwriteUnsynced", {{"a", "old content"}}, {{"a", "old content"}}},
    {"OverwriteSynced", {{"a", "old content"}}, {{"a", "new"}}},
    {"RenameOverUnsynced", {{"a.gz", "old archive"}}, {{"a.gz", "old archive"}}},
    {"RenameOverSynced", {{"a.gz", "old archive"}}, {{"a.gz", "new archive"}}},
    {"NoReplaceKeepsTarget", {{"a", "old"}}, {{"a", "old"}, {"b", "new"}}},
    {"UnlinkUnsynced", {{"src", "source"}}, {{"src", "source"}}},
    {"UnlinkSynced", {{"src", "source"}}, {}},
    {"RenameKeepsContent", {}, {{"b", "hello"}}},
    {"HardLinkSharesDurableContent", {{"a", "one"}}, {{"a", "one"}, {"b", "one"}}},
    {"UnlinkedOpenFileSynced", {{"a", "old content"}}, {{"a", "new content"}}},
    {"SubfolderParentUnsynced", {}, {}},
    {"SubfolderParentSynced", {}, {{"d/", ""}, {"d/f", "hello"}}},
    {"DeadAfterCut", {{"keep", "kept"}}, {{"keep", "kept"}}, 2},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.workload; }

class PowerCut : public testing::TestWithParam<Case> {};

TEST_P(PowerCut, LeavesOnlyWhatWasDurable) {
    const Case& c = GetParam();
    TempFolder scratch;
    Prepare(scratch, c.before);
    const Outcome run = RunOnMount(scratch, c.workload, c.cutAfter);
    EXPECT_EQ(run.status, 0);
    if (c.cutAfter) {
        EXPECT_EQ(run.report, "ops=" + std::to_string(*c.cutAfter) + " cut=1\n");
    } else {
        EXPECT_NE(run.report.find(" cut=0\n"), std::string::npos) << run.report;
    }
    EXPECT_EQ(Show(Listing(scratch / "backing")), Show(c.after));
    ExpectOnlyBacking(scratch);
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerCut, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.workload; });

TEST(PowerCut, HardLinksComeBackAsOneInode) {
    TempFolder scratch;
    Prepare(scratch, {{"a", "one"}});
    ASSERT_EQ(RunOnMount(scratch, "HardLinkSharesDurableContent", std::nullopt).status, 0);
    struct stat a, b;
    ASSERT_EQ(::stat((scratch / "backing/a").c_str(), &a), 0);
    ASSERT_EQ(::stat((scratch / "backing/b").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
}

// A hold on the file system from outside the command (here a copy of the mount in another mount
// namespace) keeps the daemon from its end however long it is waited for; powercut-run ends the
// connection itself, and the durable state comes back all the same.
TEST(PowerCut, HoldFromOutsideTheCommandStillEnds) {
    TempFolder scratch;
    Prepare(scratch, {{"keep", "kept"}});
    const std::string holderFile = scratch / "holder";
    ::setenv("POWERCUT_HOLDER_FILE", holderFile.c_str(), 1);
    const Outcome run = RunOnMount(scratch, "HeldFromAnotherNamespace", std::nullopt);
    pid_t holder = 0;
    std::ifstream(holderFile) >> holder;
    std::filesystem::remove(holderFile);
    if (holder > 0) {
        ::kill(holder, SIGKILL);
    }
    ASSERT_GT(holder, 0) << "the workload made no holder";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Show(Listing(scratch / "backing")), Show({{"keep", "kept"}}));
    ExpectOnlyBacking(scratch);
}

TEST(PowerCut, NoCutKeepsEverything) {
    TempFolder scratch;
    Prepare(scratch, {{"src", "source"}});
    const Outcome run = RunOnMount(scratch, "PublishAndDelete", std::nullopt, false);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.report.rfind("ops=", 0), 0u) << run.report;
    EXPECT_NE(run.report.find(" cut=0"), std::string::npos) << run.report;
    EXPECT_EQ(Show(Listing(scratch / "backing")), Show({{"src.gz", "compressed"}}));
    ExpectOnlyBacking(scratch);
}

// The whole point of the file system: a cut after any operation of a careful writer leaves the
// source, or the source and its output, or the output, never a lost or partial file. The count
// is exact: one operation fewer than the whole makes the workload fail.
TEST(PowerCut, CutsAfterEveryOperationOfAPublishAndDelete) {
    const Tree source = {{"src", "data"}};
    int total = 0;
    {
        TempFolder scratch;
        Prepare(scratch, source);
        const Outcome run = RunOnMount(scratch, "PublishAndDelete", std::nullopt, false);
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(std::sscanf(run.report.c_str(), "ops=%d", &total), 1) << run.report;
        ASSERT_GT(total, 5);
    }
    const std::set<std::string> allowed = {Show(source), Show({{"src", "data"}, {"src.gz", "compressed"}}),
                                           Show({{"src.gz", "compressed"}})};
    for (int n = 0; n <= total; ++n) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(total));
        TempFolder scratch;
        Prepare(scratch, source);
        const Outcome run = RunOnMount(scratch, "PublishAndDelete", n);
        EXPECT_EQ(run.status, n < total ? 1 : 0);
        const std::string left = Show(Listing(scratch / "backing"));
        EXPECT_TRUE(allowed.count(left)) << left;
        if (n == 0) {
            EXPECT_EQ(left, Show(source));
        }
        if (n == total) {
            EXPECT_EQ(left, Show({{"src.gz", "compressed"}}));
        }
        ExpectOnlyBacking(scratch);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--workload") == 0) {
        const auto workload = kWorkloads.find(argv[2]);
        return workload == kWorkloads.end() ? 2 : workload->second();
    }
    const char* missing = powercut::MissingForFuse();
    if (missing) {
        std::printf("skipped: powercut_fs needs %s\n", missing);
        return 77;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
