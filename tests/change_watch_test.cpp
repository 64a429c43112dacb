// The watch on sources: which writes and attribute changes it sees, and that it says so when it
// cannot tell.
#include "jobs/change_watch.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using TSeen = TChangeWatch::TSeen;

namespace {

struct WatchCase {
    const char* name;
    // Done to the file "f" (open read-only at `fd`) after its watch began.
    std::function<void(const std::string& folder, int fd)> act;
    TSeen expected;
};

void WriteAt(const std::string& path, off_t at) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "X", 1, at), 1);
    ::close(fd);
}

const WatchCase kCases[] = {
    {"Nothing", [](const std::string&, int) {}, TSeen::Unchanged},
    {"Reading", [](const std::string&, int fd) { char b[16]; ASSERT_GT(::pread(fd, b, sizeof b, 0), 0); },
     TSeen::Unchanged},
    // What goes with the output: a tag set or taken off, as a file manager does, and the mode.
    {"UserAttributeSet",
     [](const std::string& d, int) { ASSERT_EQ(::setxattr((d + "/f").c_str(), "user.xdg.tags", "late", 4, 0), 0); },
     TSeen::Changed},
    {"UserAttributeRemoved",
     [](const std::string& d, int) { ASSERT_EQ(::removexattr((d + "/f").c_str(), "user.xdg.comment"), 0); },
     TSeen::Changed},
    {"PermissionsChanged", [](const std::string& d, int) { fs::permissions(d + "/f", fs::perms::owner_read); },
     TSeen::Changed},
    {"SameSizeRewrite", [](const std::string& d, int) { WriteAt(d + "/f", 0); }, TSeen::Changed},
    {"ThroughAnotherName", [](const std::string& d, int) { WriteAt(d + "/other-name", 3); }, TSeen::Changed},
    {"TruncatedToItsOwnSize", [](const std::string& d, int) { fs::resize_file(d + "/f", 8); }, TSeen::Changed},
    {"Appended", [](const std::string& d, int) { std::ofstream(d + "/f", std::ios::app) << "more"; },
     TSeen::Changed},
    // A new file under the name is another file, which the name's look tells; the open file hears
    // it lose a link, a change of its attributes.
    {"ReplacedByRename",
     [](const std::string& d, int) {
         std::ofstream(d + "/new") << "new file";
         fs::rename(d + "/new", d + "/f");
     },
     TSeen::Changed},
};

class WatchCases : public ::testing::TestWithParam<WatchCase> {};

TEST_P(WatchCases, SeesWritesToTheOpenFileOnly) {
    TempFolder folder;
    const std::string path = folder / "f";
    std::ofstream(path) << "12345678";
    if (::setxattr(path.c_str(), "user.xdg.comment", "first", 5, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";
    fs::create_hard_link(path, folder / "other-name");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TChangeWatch changes;
    const TChangeWatch::TWatch watch = changes.Watch(fd);
    GetParam().act(folder.path, fd);
    EXPECT_EQ(watch.Seen(), GetParam().expected);
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Table, WatchCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChangeWatch, AWriteBeforeTheWatchIsNotAChange) {
    TempFolder folder;
    std::ofstream(folder / "f") << "12345678";
    const int fd = ::open((folder / "f").c_str(), O_RDONLY | O_CLOEXEC);
    WriteAt(folder / "f", 0);  // done before the watch: it is in what will be read
    TChangeWatch changes;
    const TChangeWatch::TWatch watch = changes.Watch(fd);
    EXPECT_EQ(watch.Seen(), TSeen::Unchanged);
    ::close(fd);
}

TEST(ChangeWatch, NoWatchIsUnknownNeverUnchanged) {
    TChangeWatch changes;
    EXPECT_EQ(changes.Watch(-1).Seen(), TSeen::Unknown);
    EXPECT_EQ(TChangeWatch::TWatch().Seen(), TSeen::Unknown);
}

TEST(ChangeWatch, TheSameFileTwiceKeepsItsWatchUntilBothAreDone) {
    TempFolder folder;
    std::ofstream(folder / "f") << "12345678";
    const int first = ::open((folder / "f").c_str(), O_RDONLY | O_CLOEXEC);
    const int second = ::open((folder / "f").c_str(), O_RDONLY | O_CLOEXEC);
    TChangeWatch changes;
    TChangeWatch::TWatch a = changes.Watch(first);
    const TChangeWatch::TWatch b = changes.Watch(second);
    a.Stop();
    EXPECT_EQ(a.Seen(), TSeen::Unknown);
    WriteAt(folder / "f", 0);
    EXPECT_EQ(b.Seen(), TSeen::Changed) << "the second watch still sees writes";
    ::close(first);
    ::close(second);
}

}  // namespace
