// Folders shared through FUSE (bindfs, and sshfs from a server on this machine), with the real
// component and "Delete File After Deflate" checked: a same-size rewrite made on the server's
// side, which this kernel never sees pass, at the job's worst moments. The new version is kept.
#include "jobs/texts.h"
#include "support/gzip_check.h"
#include "support/list_drop.h"
#include "support/real_window.h"
#include "support/sample_text.h"
#include "support/shared_folder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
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
