// Folders shared through FUSE (bindfs, and sshfs from a server on this machine), with the real
// component and "Delete File After Deflate" checked: a same-size rewrite made on the server's
// side, or through another client of the same server, which this kernel never sees pass, at the
// job's worst moments, the last look included. The new version is kept.
#include "jobs/texts.h"
#include "platform/file_descriptor.h"
#include "support/gzip_check.h"
#include "support/list_drop.h"
#include "support/mounted_image.h"
#include "support/real_window.h"
#include "support/sample_text.h"
#include "support/shared_folder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using testing_gzip::ReadAll;

namespace {

using HookArmFn = void (*)(const char*, int, int, void (*)(void*), void*);
using HookDisarmFn = void (*)();

// When the other writer strikes: inside the first event pass of the source's reading, just after
// the output took its name (before the durability step and the last look), or as the output's
// read-back begins.
enum class TMoment { WhileRead, AfterPublish, DuringReadBack };

const char* MomentName(TMoment moment) {
    switch (moment) {
    case TMoment::WhileRead:
        return "WhileRead";
    case TMoment::AfterPublish:
        return "AfterPublish";
    case TMoment::DuringReadBack:
        return "DuringReadBack";
    }
    return "?";
}

struct TRow {
    TShare share;
    TMoment moment;
};

constexpr std::size_t kSource = 1200 * 1000;
constexpr std::size_t kRewritten = 4096;

// The other writer: 4 KiB at the start rewritten in place on the server's side, once.
struct TRewrite {
    std::string backingPath;
    bool done = false;
    int error = 0;
};

void RewriteBehindTheMount(void* argument) {
    auto* rewrite = static_cast<TRewrite*>(argument);
    if (rewrite->done) return;
    rewrite->done = true;
    const std::vector<std::uint8_t> block(kRewritten, 'N');
    const int fd = ::open(rewrite->backingPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size())) rewrite->error = errno;
    if (fd >= 0) ::close(fd);
}

class UnseenWriters : public ::testing::TestWithParam<TRow> {
protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }
};

TEST_P(UnseenWriters, TheNewVersionIsKept) {
    const TRow& row = GetParam();
    const auto arm = reinterpret_cast<HookArmFn>(dlsym(RTLD_DEFAULT, "wemble_hook_arm"));
    const auto disarm = reinterpret_cast<HookDisarmFn>(dlsym(RTLD_DEFAULT, "wemble_hook_disarm"));
    if (row.moment != TMoment::WhileRead && (!arm || !disarm)) GTEST_SKIP() << "runs only with the fault shim preloaded";
    TSharedFolder share(row.share);
    if (!share.WhyNot().empty()) GTEST_SKIP() << TSharedFolder::Name(row.share) << ": " << share.WhyNot();

    // The file as the server has it; the program knows it only through the mount.
    const std::string source = share.Path() + "/tyre.log", served = share.BackingPath() + "/tyre.log";
    const std::vector<std::uint8_t> data = SampleText(kSource, 11);
    std::vector<std::uint8_t> rewritten = data;
    std::fill(rewritten.begin(), rewritten.begin() + kRewritten, 'N');
    testing_gzip::WriteAll(served, data);

    TRewrite rewrite{served};
    {
        TRealWindow window;
        window.host.deleteChecked = true;
        if (row.moment == TMoment::WhileRead) {
            window.host.onMessages = [&](int pass) {
                if (pass == 1) RewriteBehindTheMount(&rewrite);
            };
        } else {
            arm(row.moment == TMoment::AfterPublish ? "linkat|renameat" : "inflate", 0,
                row.moment == TMoment::AfterPublish ? 1 : 0, RewriteBehindTheMount, &rewrite);
        }
        TListDrop drop({{source, true}});
        window.host.DropFiles(drop);
        if (disarm) disarm();
        ASSERT_TRUE(rewrite.done) << "the moment never came";
        ASSERT_EQ(rewrite.error, 0) << std::strerror(rewrite.error);

        const std::vector<std::string>& warnings = window.host.warnings;
        std::printf("[ outcome  ] source %s, output %s, %zu warning(s)%s%s\n",
                    fs::exists(served) ? (ReadAll(served) == rewritten ? "kept as rewritten" : "kept, other content")
                                       : "deleted",
                    fs::exists(served + ".gz") ? "made" : "not made", warnings.size(), warnings.empty() ? "" : ": ",
                    warnings.empty() ? "" : warnings.front().c_str());
        EXPECT_TRUE(ReadAll(served) == rewritten) << "the source stays, with the other writer's bytes";
        ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
        // The change warning: seen as the source was read (no output made), or at its last look.
        EXPECT_TRUE(warnings[0] == texts::NotDeletedChanged(source) || warnings[0] == texts::ChangedWhileRead(source))
            << warnings[0];
    }
    // An output made before the change stays, one whole member of the version that was read; a
    // change seen while the source was read may leave none.
    const bool made = fs::exists(served + ".gz");
    if (row.moment != TMoment::WhileRead) {
        EXPECT_TRUE(made) << "the output made before the change stays";
    }
    if (made) {
        EXPECT_TRUE(testing_gzip::Inflate(ReadAll(served + ".gz"), 31) == data) << "the output is whole";
    }
    for (const auto& entry : fs::directory_iterator(share.BackingPath()))
        EXPECT_NE(entry.path().filename().string().rfind(".wemble-", 0), 0u) << "left behind: " << entry.path();
}

// sshfs with its default caches, which answer this kernel's questions on a file's size and times
// from what sshfs last heard: a same-size rewrite made at the source's last look, through a second
// client of the same server or on the server itself, as the look begins (before it reads a byte)
// or once its read has passed the bytes rewritten. The source's last change was long ago, so the
// rewrite moves its modification time to another second, which the server tells.
enum class TLookMoment { AsItBegins, AfterItsFirstRead };
enum class TWriter { SecondClient, Server };

struct TLookRow {
    TWriter writer;
    TLookMoment moment;
};

using HookPreadOfFn = void (*)(const char*);

class RewrittenAtTheLastLook : public ::testing::TestWithParam<TLookRow> {
protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }
};

TEST_P(RewrittenAtTheLastLook, TheNewVersionIsKept) {
    const TLookRow& row = GetParam();
    const auto arm = reinterpret_cast<HookArmFn>(dlsym(RTLD_DEFAULT, "wemble_hook_arm"));
    const auto disarm = reinterpret_cast<HookDisarmFn>(dlsym(RTLD_DEFAULT, "wemble_hook_disarm"));
    const auto preadOf = reinterpret_cast<HookPreadOfFn>(dlsym(RTLD_DEFAULT, "wemble_hook_pread_of"));
    if (!arm || !disarm || !preadOf) GTEST_SKIP() << "runs only with the fault shim preloaded";
    TSharedFolder share(TShare::Sshfs, TShareOptions{{}, true});
    if (!share.WhyNot().empty()) GTEST_SKIP() << "Sshfs: " << share.WhyNot();

    const std::string source = share.Path() + "/tyre.log", served = share.BackingPath() + "/tyre.log";
    const std::vector<std::uint8_t> data = SampleText(kSource, 12);
    std::vector<std::uint8_t> rewritten = data;
    std::fill(rewritten.begin(), rewritten.begin() + kRewritten, 'N');
    testing_gzip::WriteAll(served, data);
    const timespec longAgo[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, served.c_str(), longAgo, 0), 0);

    TRewrite rewrite{(row.writer == TWriter::Server ? share.BackingPath() : share.SecondClientPath()) + "/tyre.log"};
    std::vector<std::string> warnings;
    {
        TRealWindow window;
        window.host.deleteChecked = true;
        if (row.moment == TLookMoment::AsItBegins) {
            // Its first question to the file system past the caches, before any byte is read.
            arm("statx", 0, 0, RewriteBehindTheMount, &rewrite);
        } else {
            // The source itself is read with read(2): the only reads of it at an offset are the look's.
            preadOf("/tyre.log");
            arm("pread", 0, 1, RewriteBehindTheMount, &rewrite);
        }
        TListDrop drop({{source, true}});
        window.host.DropFiles(drop);
        disarm();
        preadOf("");
        warnings = window.host.warnings;
    }
    ASSERT_TRUE(rewrite.done) << "the moment never came";
    ASSERT_EQ(rewrite.error, 0) << std::strerror(rewrite.error);
    std::printf("[ outcome  ] source %s, %zu warning(s)\n", fs::exists(served) ? "kept" : "deleted", warnings.size());
    EXPECT_TRUE(ReadAll(served) == rewritten) << "the source stays, with the other writer's bytes";
    EXPECT_EQ(warnings, std::vector<std::string>{texts::NotDeletedChanged(source)});
    EXPECT_TRUE(testing_gzip::Inflate(ReadAll(served + ".gz"), 31) == data) << "the output of what was read stays whole";
}

INSTANTIATE_TEST_SUITE_P(Table, RewrittenAtTheLastLook,
                         ::testing::Values(TLookRow{TWriter::SecondClient, TLookMoment::AsItBegins},
                                           TLookRow{TWriter::SecondClient, TLookMoment::AfterItsFirstRead},
                                           TLookRow{TWriter::Server, TLookMoment::AsItBegins},
                                           TLookRow{TWriter::Server, TLookMoment::AfterItsFirstRead}),
                         [](const auto& info) {
                             return std::string(info.param.writer == TWriter::Server ? "Server" : "SecondClient") +
                                    (info.param.moment == TLookMoment::AsItBegins ? "AsItBegins" : "AfterItsFirstRead");
                         });

// With the COM layer the real component needs, for one test.
class WithComponent : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }
};

// A FUSE daemon that has this kernel keep a file's pages across opens (bindfs -o kernel_cache), a
// viewer holding the source mapped, so that dropping the cached pages cannot take them, and a
// same-size rewrite behind the mount as the last look begins, in the second of the file's last
// change on ext4's whole-second clock, so that its size and times cannot show it: only a read the
// kernel passes to the daemon sees the new bytes.
TEST_F(WithComponent, ARewriteBehindAMountThatKeepsItsPagesIsSeen) {
    const auto arm = reinterpret_cast<HookArmFn>(dlsym(RTLD_DEFAULT, "wemble_hook_arm"));
    const auto disarm = reinterpret_cast<HookDisarmFn>(dlsym(RTLD_DEFAULT, "wemble_hook_disarm"));
    if (!arm || !disarm) GTEST_SKIP() << "runs only with the fault shim preloaded";
    TMountedImage image(TMedia::Ext4WholeSeconds);
    if (!image.WhyNot().empty()) GTEST_SKIP() << "ext4: " << image.WhyNot();
    TSharedFolder share(TShare::Bindfs, TShareOptions{image.Path(), false, "kernel_cache"});
    if (!share.WhyNot().empty()) GTEST_SKIP() << "bindfs: " << share.WhyNot();

    const std::string source = share.Path() + "/tyre.log", below = image.Path() + "/tyre.log";
    const std::vector<std::uint8_t> data = SampleText(kSource, 14);
    std::vector<std::uint8_t> rewritten = data;
    std::fill(rewritten.begin(), rewritten.begin() + kRewritten, 'N');
    AtTheStartOfASecond();
    testing_gzip::WriteAll(below, data);  // its last change; the rewrite follows within the second
    // The viewer: the source mapped through the mount, every page of it touched.
    TFileDescriptor viewer(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(viewer.Valid());
    void* const mapped = ::mmap(nullptr, kSource, PROT_READ, MAP_SHARED, viewer.Get(), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    std::uint32_t touched = 0;
    for (std::size_t at = 0; at < kSource; at += 4096) touched += static_cast<const std::uint8_t*>(mapped)[at];
    EXPECT_GT(touched, 0u);

    TRewrite rewrite{below};
    std::vector<std::string> warnings;
    {
        TRealWindow window;
        window.host.deleteChecked = true;
        arm("statx", 0, 0, RewriteBehindTheMount, &rewrite);  // the look's first question past the caches
        TListDrop drop({{source, true}});
        window.host.DropFiles(drop);
        disarm();
        warnings = window.host.warnings;
    }
    ::munmap(mapped, kSource);
    ASSERT_TRUE(rewrite.done) << "the moment never came";
    ASSERT_EQ(rewrite.error, 0) << std::strerror(rewrite.error);
    std::printf("[ outcome  ] source %s, %zu warning(s)\n", fs::exists(below) ? "kept" : "deleted", warnings.size());
    EXPECT_TRUE(ReadAll(below) == rewritten) << "the source stays, with the other writer's bytes";
    EXPECT_EQ(warnings, std::vector<std::string>{texts::NotDeletedChanged(source)});
}

// sshfs answers the attribute listing "not supported": attributes kept on the server cannot be
// seen, nor carried, and the source goes as any other there would, without a warning.
TEST_F(WithComponent, SshfsUnseenAttributesOnTheServerDoNotKeepTheSource) {
    TSharedFolder share(TShare::Sshfs);
    if (!share.WhyNot().empty()) GTEST_SKIP() << "Sshfs: " << share.WhyNot();
    const std::string source = share.Path() + "/tagged.txt", served = share.BackingPath() + "/tagged.txt";
    const std::vector<std::uint8_t> data = SampleText(50000, 13);
    testing_gzip::WriteAll(served, data);
    ASSERT_EQ(::setxattr(served.c_str(), "user.xdg.tags", "kept on the server", 18, 0), 0);
    ASSERT_LT(::listxattr(source.c_str(), nullptr, 0), 0) << "sshfs lists attributes now: this row is moot";
    TRealWindow window;
    window.host.deleteChecked = true;
    TListDrop drop({{source, true}});
    window.host.DropFiles(drop);
    EXPECT_TRUE(window.host.warnings.empty()) << window.host.warnings.front();
    EXPECT_FALSE(fs::exists(served));
    EXPECT_TRUE(testing_gzip::Inflate(ReadAll(served + ".gz"), 31) == data);
}

std::vector<TRow> Rows() {
    std::vector<TRow> rows;
    for (TShare share : {TShare::Bindfs, TShare::Sshfs})
        for (TMoment moment : {TMoment::WhileRead, TMoment::AfterPublish, TMoment::DuringReadBack})
            rows.push_back({share, moment});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, UnseenWriters, ::testing::ValuesIn(Rows()), [](const auto& info) {
    return std::string(TSharedFolder::Name(info.param.share)) + MomentName(info.param.moment);
});

}  // namespace
