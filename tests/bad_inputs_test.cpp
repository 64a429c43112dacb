// Odd and hostile inputs, each dropped with a good file after it: a clear warning naming the
// file, the source kept, nothing stray left, and the good file still compressed.
#include "jobs/texts.h"
#include "support/fake_deflater.h"
#include "support/gzip_check.h"
#include "support/list_drop.h"
#include "support/temp_folder.h"
#include "support/test_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

namespace fs = std::filesystem;
using testing_gzip::ReadAll;

namespace {

std::string Open(const std::string& path, const std::string& cause = texts::NotARegularFile()) {
    return texts::CannotOpen(path, cause);
}
std::string Create(const std::string& path, int error) { return texts::CannotCreate(path, texts::SystemCause(error)); }

struct BadInput {
    const char* name;
    // Makes the input in the folder; returns the path to drop and the exact warning expected
    // (empty for none: the input is compressed after all).
    std::function<std::pair<std::string, std::string>(const std::string& folder)> make;
};

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

const BadInput kBadInputs[] = {
    {"Folder",
     [](const std::string& f) {
         fs::create_directory(f + "/dir");
         return std::pair{f + "/dir", Open(f + "/dir")};
     }},
    {"Fifo",
     [](const std::string& f) {
         mkfifo((f + "/fifo").c_str(), 0600);
         return std::pair{f + "/fifo", Open(f + "/fifo")};
     }},
    {"CharacterDevice",
     [](const std::string&) {
         return std::pair{std::string("/dev/null"), Open("/dev/null")};
     }},
    {"SymlinkToZeroDevice",
     [](const std::string& f) {
         fs::create_symlink("/dev/zero", f + "/zero");
         return std::pair{f + "/zero", Open(f + "/zero")};
     }},
    {"Socket",
     [](const std::string& f) {
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = f + "/socket";
         std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
         bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
         close(s);
         return std::pair{path, Open(path, texts::SystemCause(ENXIO))};
     }},
    {"DanglingSymlink",
     [](const std::string& f) {
         fs::create_symlink(f + "/nowhere", f + "/dangling");
         return std::pair{f + "/dangling", Open(f + "/dangling")};
     }},
    {"SymlinkLoop",
     [](const std::string& f) {
         fs::create_symlink(f + "/loop", f + "/loop");
         return std::pair{f + "/loop", Open(f + "/loop")};
     }},
    {"SymlinkToFolder",
     [](const std::string& f) {
         fs::create_directory(f + "/real");
         fs::create_directory_symlink(f + "/real", f + "/link");
         return std::pair{f + "/link", Open(f + "/link")};
     }},
    {"OutputIsAFolder",
     [](const std::string& f) {
         Write(f + "/x", "data");
         fs::create_directory(f + "/x.gz");
         return std::pair{f + "/x", Create(f + "/x.gz", EISDIR)};
     }},
    {"OutputIsReadOnly",
     [](const std::string& f) {
         Write(f + "/x", "data");
         Write(f + "/x.gz", "kept");
         fs::permissions(f + "/x.gz", fs::perms::owner_read);
         return std::pair{f + "/x", Create(f + "/x.gz", EACCES)};
     }},
    {"NameTooLongForTheOutput",
     [](const std::string& f) {
         const std::string path = f + "/" + std::string(253, 'L');
         Write(path, "data");
         return std::pair{path, Create(path + ".gz", ENAMETOOLONG)};
     }},
    {"NameWithANewline",
     [](const std::string& f) {
         Write(f + "/two\nlines", "data");
         return std::pair{f + "/two\nlines", std::string()};
     }},
    {"NameNotValidUtf8",
     [](const std::string& f) {
         Write(f + "/caf\xE9", "data");
         return std::pair{f + "/caf\xE9", std::string()};
     }},
    {"NameWithALeadingDash",
     [](const std::string& f) {
         Write(f + "/-rf", "data");
         return std::pair{f + "/-rf", std::string()};
     }},
    {"PathOf4000Bytes",
     [](const std::string& f) {
         std::string path = f;
         while (path.size() < 4000 - 201) {
             path += "/" + std::string(200, 'd');
             fs::create_directory(path);
         }
         path += "/" + std::string(4000 - path.size() - 1, 'f');
         Write(path, "data");
         return std::pair{path, std::string()};
     }},
};

class BadInputs : public ::testing::TestWithParam<BadInput> {
protected:
    void SetUp() override {
        host.Deflater = TFakeDeflater::Create();
        host.deleteChecked = true;
    }

    std::set<std::string> Tree() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(entry.path().string());
        return names;
    }

    TTestWindow host;
    TempFolder temp;
    const std::string& folder = temp.path;
};

TEST_P(BadInputs, WarnKeepAndGoOn) {
    const auto [path, warning] = GetParam().make(folder);
    Write(folder + "/good", "good data");
    const std::set<std::string> before = Tree();
    std::error_code ignored;
    const bool regular = fs::is_regular_file(path, ignored);
    const std::vector<std::uint8_t> content = regular ? ReadAll(path) : std::vector<std::uint8_t>{};

    TListDrop drop({{path, true}, {folder + "/good", true}});
    host.DropFiles(drop);

    std::set<std::string> after = Tree();
    const std::string good = "good data";
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(folder + "/good.gz"), 31),
              std::vector<std::uint8_t>(good.begin(), good.end()));
    EXPECT_TRUE(testing_gzip::SystemGzipAccepts(folder + "/good.gz"));
    EXPECT_FALSE(fs::exists(folder + "/good")) << "the good file after it is still compressed and removed";
    after.erase(folder + "/good.gz");
    std::set<std::string> expected = before;
    expected.erase(folder + "/good");
    if (warning.empty()) {
        EXPECT_TRUE(host.warnings.empty()) << host.warnings.front();
        // Compressed under its exact name, and its source removed after the check.
        EXPECT_EQ(testing_gzip::Inflate(ReadAll(path + ".gz"), 31), content);
        expected.erase(path);
        expected.insert(path + ".gz");
    } else {
        EXPECT_EQ(host.warnings, std::vector<std::string>{warning});
        if (regular) {
            EXPECT_EQ(ReadAll(path), content) << "the source stays";
        }
    }
    EXPECT_EQ(after, expected) << "nothing stray is left";
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputs, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// A source that shrinks while it is read is refused like one that grows.
TEST(ChangingSource, ShrinkingWhileReadKeepsTheSourceAndWritesNothing) {
    const TempFolder temp;
    const std::string& folder = temp.path;
    const std::string path = folder + "/log";
    Write(path, std::string(40000, 'x'));
    TTestWindow host;
    host.Deflater = TFakeDeflater::Create();
    host.deleteChecked = true;
    host.onMessages = [&](int pass) {
        if (pass == 1) fs::resize_file(path, 9000);
    };
    host.DeflateFile(path);
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_NE(host.warnings[0].find(path + " は圧縮中に変更されました"), std::string::npos);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".gz"));
}

// A folder that refuses new files: a read-only mount, since permissions do not stop root.
TEST(ReadOnlyFolder, OutputCannotBeCreated) {
    const TempFolder temp;
    const std::string& folder = temp.path;
    Write(folder + "/x", "data");
    if (geteuid() != 0 || mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        GTEST_SKIP() << "needs root to make a read-only mount";
    }
    TTestWindow host;
    host.Deflater = TFakeDeflater::Create();
    host.deleteChecked = true;
    host.DeflateFile(folder + "/x");
    umount2(folder.c_str(), MNT_DETACH);
    EXPECT_EQ(host.warnings, std::vector<std::string>{Create(folder + "/x.gz", EROFS)});
    EXPECT_TRUE(fs::exists(folder + "/x"));
}

// Permissions do not stop root, so the unreadable file is tried by an unprivileged child.
TEST(UnreadableFile, CannotBeOpened) {
    const TempFolder temp;
    const std::string& folder = temp.path;
    fs::permissions(folder, fs::perms::all);
    const std::string path = folder + "/secret";
    Write(path, "secret");
    fs::permissions(path, fs::perms::none);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        TTestWindow host;
        host.Deflater = TFakeDeflater::Create();
        host.DeflateFile(path);
        _exit(host.warnings == std::vector<std::string>{Open(path, texts::SystemCause(EACCES))} &&
                      !fs::exists(path + ".gz")
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::exists(path));
}

// Files of procfs and sysfs say 0 or a page whatever they hold, and nothing changes while they are
// read. Each is bind-mounted in a folder of ours, where its output can go, and compressed whole:
// its member's length is what was read, and its reading shows as under way until its end. The
// file of a cgroup made for the test is one that nothing has listed the attributes of yet: the
// first listing of such a file gives it new times, which must not read as a change.
struct PseudoFile {
    const char* name;
    const char* path;  // none: a file of a fresh cgroup
};

// A cgroup of the test's own, made in the first cgroup hierarchy that takes one; removed after.
struct FreshCgroup {
    std::string folder, file;
    FreshCgroup() {
        std::ifstream mounts("/proc/self/mounts");
        std::string device, where, type, rest;
        while (mounts >> device >> where >> type && std::getline(mounts, rest)) {
            if (type != "cgroup2" && type != "cgroup") continue;
            const std::string made = where + "/wemble-test-" + std::to_string(getpid());
            if (mkdir(made.c_str(), 0755) != 0) continue;
            folder = made;
            file = made + (type == "cgroup2" ? "/cgroup.max.depth" : "/notify_on_release");
            return;
        }
    }
    FreshCgroup(const FreshCgroup&) = delete;
    FreshCgroup& operator=(const FreshCgroup&) = delete;
    ~FreshCgroup() {
        if (!folder.empty()) rmdir(folder.c_str());
    }
};

class PseudoFiles : public ::testing::TestWithParam<PseudoFile> {};

TEST_P(PseudoFiles, AreCompressedWholeWithoutAWord) {
    const TempFolder temp;
    const std::string source = temp / "pseudo";
    Write(source, "");
    std::optional<FreshCgroup> cgroup;
    if (!GetParam().path && geteuid() == 0) cgroup.emplace();
    const std::string path = GetParam().path ? GetParam().path : cgroup ? cgroup->file : "a fresh cgroup";
    struct stat told {};
    if (geteuid() != 0 || stat(path.c_str(), &told) != 0 ||
        mount(path.c_str(), source.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "needs root and " << path;
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{source};
    const std::vector<std::uint8_t> content = ReadAll(source);
    ASSERT_FALSE(content.empty());
    ASSERT_NE(static_cast<std::size_t>(told.st_size), content.size()) << "the system tells its size after all";

    TTestWindow host;
    host.Deflater = TFakeDeflater::Create();
    // While it is read the bar tells an amount not known; then it is full, never past its end.
    const auto whole = static_cast<std::int32_t>(content.size());
    int unknown = 0, wrong = 0;
    host.onMessages = [&](int) {
        if (host.readMax == 0 && host.readPosition == 0)
            ++unknown;
        else if (host.readMax != whole || host.readPosition != whole)
            ++wrong;
    };
    host.DeflateFile(source);

    EXPECT_TRUE(host.warnings.empty()) << host.warnings.front();
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(source + ".gz"), 31), content) << "CRC-32 and length checked by zlib";
    EXPECT_TRUE(testing_gzip::SystemGzipAccepts(source + ".gz"));
    EXPECT_GT(unknown, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(host.readMax, static_cast<std::int32_t>(content.size()));
    EXPECT_EQ(host.readPosition, host.readMax) << "the reading is shown complete at its end";
    EXPECT_EQ(host.sourceSizes, std::vector<std::uint64_t>{0}) << "the size the system tells is not the file's";
}

INSTANTIATE_TEST_SUITE_P(Table, PseudoFiles,
                         ::testing::Values(PseudoFile{"ProcSysctl", "/proc/sys/kernel/ostype"},
                                           PseudoFile{"ProcSeveralChunks", "/proc/crypto"},
                                           PseudoFile{"Sysfs", "/sys/devices/system/cpu/possible"},
                                           PseudoFile{"FreshCgroup", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder marked append-only (chattr +a) takes new names and gives none up: an existing output
// cannot be replaced, and nothing may be left there that could not be removed again.
struct AppendOnlyCase {
    const char* name;
    bool outputExists;
    bool deleting;
    enum { Refused, Compressed, SourceStays } outcome;
};

class AppendOnlyFolders : public ::testing::TestWithParam<AppendOnlyCase> {};

TEST_P(AppendOnlyFolders, NoTemporaryIsLeftAndEveryRefusalIsNamed) {
    const AppendOnlyCase& c = GetParam();
    const TempFolder temp;
    const std::string source = temp / "y";
    Write(source, std::string(30000, 'y'));
    if (c.outputExists) Write(source + ".gz", "kept");
    struct AppendOnly {
        int fd;
        int flags = 0;
        bool Set(bool on) {
            if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
            flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
            return ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ~AppendOnly() {
            Set(false);
            close(fd);
        }
    } mark{open(temp.path.c_str(), O_RDONLY | O_DIRECTORY)};
    if (!mark.Set(true)) GTEST_SKIP() << "needs root on a file system with chattr +a";

    TTestWindow host;
    host.Deflater = TFakeDeflater::Create();
    host.deleteChecked = c.deleting;
    host.DeflateFile(source);
    mark.Set(false);

    std::vector<std::string> warnings;
    if (c.outcome == AppendOnlyCase::Refused) warnings = {texts::CannotCreate(source + ".gz", texts::AppendOnlyFolder())};
    // The output is made; the source, whose name cannot be taken away, stays with a word.
    if (c.outcome == AppendOnlyCase::SourceStays) warnings = {texts::DeleteFailed(source, EPERM)};
    EXPECT_EQ(host.warnings, warnings);
    if (c.outcome == AppendOnlyCase::Refused) {
        EXPECT_EQ(host.writePosition, 0) << "refused before any output is written";
    }
    EXPECT_EQ(temp.Names(), (std::vector<std::string>{"y", "y.gz"})) << "no temporary is left";
    EXPECT_EQ(ReadAll(source), std::vector<std::uint8_t>(30000, 'y'));
    if (c.outputExists) {
        EXPECT_EQ(ReadAll(source + ".gz"), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
    } else {
        EXPECT_EQ(testing_gzip::Inflate(ReadAll(source + ".gz"), 31), ReadAll(source));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AppendOnlyFolders,
                         ::testing::Values(AppendOnlyCase{"OutputExists", true, false, AppendOnlyCase::Refused},
                                           AppendOnlyCase{"OutputExistsDeleting", true, true, AppendOnlyCase::Refused},
                                           AppendOnlyCase{"NewOutput", false, false, AppendOnlyCase::Compressed},
                                           AppendOnlyCase{"NewOutputDeleting", false, true,
                                                          AppendOnlyCase::SourceStays}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder the user may enter and write but not list (-wx) works as it does for gzip. Its sync is
// out of reach, so a source in it that was to go stays, and the warning says why. Permissions do
// not stop root, so the cases run in a child that is nobody.
class UnlistableFolder : public ::testing::TestWithParam<bool> {};

TEST_P(UnlistableFolder, IsWrittenInButNoSourceOfItGoes) {
    const bool deleting = GetParam();
    const TempFolder temp;
    fs::permissions(temp.path, fs::perms::owner_all | fs::perms::others_exec);
    const std::string folder = temp / "wx";
    fs::create_directory(folder);
    const std::string source = folder + "/x";
    const std::vector<std::uint8_t> data(50000, 'x');
    testing_gzip::WriteAll(source, data);
    if (geteuid() == 0 &&
        (chown(folder.c_str(), 65534, 65534) != 0 || chown(source.c_str(), 65534, 65534) != 0))
        GTEST_SKIP() << "cannot give the folder to nobody";
    fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec);
    if (geteuid() != 0 && access(folder.c_str(), R_OK) == 0) GTEST_SKIP() << "not root, and reading is not refused";
    const std::string expected = deleting ? texts::NotDeletedFolderUnreadable(source, folder) : std::string();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        if (access(folder.c_str(), R_OK) == 0) _exit(4);  // the folder must not be readable here
        TTestWindow host;
        host.Deflater = TFakeDeflater::Create();
        host.deleteChecked = deleting;
        TListDrop drop({{source, true}});
        host.DropFiles(drop);
        const std::vector<std::string> want = expected.empty() ? std::vector<std::string>{} : std::vector{expected};
        if (host.warnings != want) {
            for (const std::string& warning : host.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's warnings are wrong: " << status;
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(ReadAll(source), data) << "the source stays";
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(source + ".gz"), 31), data);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"x", "x.gz"})) << "no temporary is left";
}

INSTANTIATE_TEST_SUITE_P(Table, UnlistableFolder, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Deleting" : "Keeping"); });

}  // namespace
