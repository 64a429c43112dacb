// Odd and hostile inputs, each dropped with a good file after it: a clear warning naming the
// file, the source kept, nothing stray left, and the good file still compressed.
#include "platform/texts.h"
#include "support/fake_deflater.h"
#include "support/gzip_check.h"
#include "support/list_drop.h"
#include "support/temp_folder.h"
#include "support/test_window.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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

}  // namespace
