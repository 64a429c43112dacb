// Real file systems, each mounted from an image, with the real component: plain drops, and a
// source rewritten in place within the second of its last change, with "Delete File After
// Deflate" checked and not; and what each file system lets the job see of such a rewrite.
#include "support/gzip_check.h"
#include "support/sample_text.h"
#include "support/list_drop.h"
#include "support/mounted_image.h"
#include "support/real_window.h"
#include "support/test_window.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using testing_gzip::ReadAll;

namespace {

const TMedia kMedia[] = {TMedia::Ext4WholeSeconds, TMedia::ExFatFuse, TMedia::FatFuse, TMedia::KernelVfat,
                         TMedia::NtfsFuse,         TMedia::Tmpfs,     TMedia::Xfs,     TMedia::Btrfs};

// The names in `folder` that are a temporary of ours.
std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".wemble-", 0) == 0) found.push_back(entry.path().filename());
    return found;
}

// The second as the kernel stamps files with it.
time_t StampSecond() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now.tv_sec;
}

// Just after the start of an even second: what follows is stamped with that second, and on FAT,
// whose times go by two seconds, with that one too.
void WaitForAnEvenSecond() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t target = now.tv_sec + 1;
    if (target % 2 != 0) ++target;
    const struct timespec until = {target, 30'000'000};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

class Media : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }

    // Mounts the row's file system and makes the drop's folder on it; false (the test skipped) when it cannot.
    bool Mount(TMedia media) {
        image = std::make_unique<TMountedImage>(media);
        if (!image->WhyNot().empty()) {
            std::printf("[ skipped  ] %s: %s\n", TMountedImage::Name(media), image->WhyNot().c_str());
            return false;
        }
        folder = image->Path() + "/drop";
        return fs::create_directory(folder);
    }

    std::unique_ptr<TMountedImage> image;
    std::string folder;
};

// ---- Plain drops ------------------------------------------------------------------------------

struct TPlainRow {
    TMedia media;
    bool deleteChecked;
};

class PlainDrops : public Media, public ::testing::WithParamInterface<TPlainRow> {};

TEST_P(PlainDrops, EveryOutputIsWholeAndSourcesGoOnlyWhenChecked) {
    const TPlainRow& row = GetParam();
    if (!Mount(row.media)) GTEST_SKIP() << image->WhyNot();
    // Empty, less than one chunk, more than one chunk, and many of the source's read-ahead runs.
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"empty", 0}, {"small.txt", 120}, {"over-a-chunk.bin", 9000}, {"mebibyte.log", 1 << 20}};
    std::vector<TDroppedItem> items;
    std::vector<std::vector<std::uint8_t>> contents;
    for (std::size_t i = 0; i < files.size(); ++i) {
        items.push_back({folder + "/" + files[i].first, true});
        contents.push_back(SampleText(files[i].second, static_cast<unsigned>(i)));
        testing_gzip::WriteAll(items.back().text, contents.back());
    }

    TRealWindow window;
    window.host.deleteChecked = row.deleteChecked;
    TListDrop drop(items);
    window.host.DropFiles(drop);

    EXPECT_TRUE(window.host.warnings.empty()) << window.host.warnings.front();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::vector<std::uint8_t> output = ReadAll(items[i].text + ".gz");
        EXPECT_EQ(testing_gzip::Inflate(output, 31), contents[i])
            << items[i].text << ".gz, " << output.size() << " bytes, starting "
            << ::testing::PrintToString(std::vector<std::uint8_t>(output.begin(), output.begin() + std::min<std::size_t>(output.size(), 12)));
        if (row.deleteChecked) {
            EXPECT_FALSE(fs::exists(items[i].text)) << items[i].text;
        } else {
            EXPECT_EQ(ReadAll(items[i].text), contents[i]) << items[i].text;
        }
    }
    EXPECT_EQ(Temporaries(folder), std::vector<std::string>{});
}

std::vector<TPlainRow> PlainRows() {
    std::vector<TPlainRow> rows;
    for (TMedia media : kMedia)
        for (bool checked : {true, false}) rows.push_back({media, checked});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, PlainDrops, ::testing::ValuesIn(PlainRows()), [](const auto& info) {
    return std::string(TMountedImage::Name(info.param.media)) + (info.param.deleteChecked ? "Delete" : "Keep");
});

// ---- A same-size rewrite within the second of the source's last change ------------------------

using HookArmFn = void (*)(const char*, int, int, void (*)(void*), void*);
using HookDisarmFn = void (*)();

// When the rewrite comes: inside the first event pass of the source's reading, just before the
// output takes its name, or as the read-back of the output begins.
enum class TMoment { WhileRead, BeforePublish, DuringReadBack };

const char* MomentName(TMoment moment) {
    switch (moment) {
    case TMoment::WhileRead:
        return "WhileRead";
    case TMoment::BeforePublish:
        return "BeforePublish";
    case TMoment::DuringReadBack:
        return "DuringReadBack";
    }
    return "?";
}

struct TRewriteRow {
    TMedia media;
    TMoment moment;
    bool deleteChecked;
};

class SameSecondRewrites : public Media, public ::testing::WithParamInterface<TRewriteRow> {};

constexpr std::size_t kRewriteSource = 384 * 1024;  // small enough that all of it takes well under a second
constexpr std::size_t kRewritten = 4096;

struct TRewrite {
    std::string path;
    time_t second = -1;  // when it was made; -1 while it has not been
    int error = 0;
};

void RewriteInPlace(void* argument) {
    auto* rewrite = static_cast<TRewrite*>(argument);
    if (rewrite->second >= 0) return;
    const std::vector<std::uint8_t> block(kRewritten, 'N');
    const int fd = ::open(rewrite->path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size())) rewrite->error = errno;
    if (fd >= 0) ::close(fd);
    rewrite->second = StampSecond();
}

TEST_P(SameSecondRewrites, TheNewContentIsKept) {
    const TRewriteRow& row = GetParam();
    const auto arm = reinterpret_cast<HookArmFn>(dlsym(RTLD_DEFAULT, "wemble_hook_arm"));
    const auto disarm = reinterpret_cast<HookDisarmFn>(dlsym(RTLD_DEFAULT, "wemble_hook_disarm"));
    if (row.moment != TMoment::WhileRead && (!arm || !disarm)) GTEST_SKIP() << "runs only with the fault shim preloaded";
    if (!Mount(row.media)) GTEST_SKIP() << image->WhyNot();

    const std::string source = folder + "/card.log";
    const std::vector<std::uint8_t> data = SampleText(kRewriteSource, 7);
    std::vector<std::uint8_t> rewritten = data;
    std::fill(rewritten.begin(), rewritten.begin() + kRewritten, 'N');

    // The case that matters is a rewrite stamped with the same second as the source's making; a
    // machine too busy to keep within it gets a few more tries.
    std::unique_ptr<TRealWindow> window;
    TRewrite rewrite{source};
    time_t made = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::error_code ignored;
        fs::remove(source, ignored);
        fs::remove(source + ".gz", ignored);
        window = std::make_unique<TRealWindow>();
        window->host.deleteChecked = row.deleteChecked;
        rewrite = TRewrite{source};
        WaitForAnEvenSecond();
        made = StampSecond();
        testing_gzip::WriteAll(source, data);
        if (row.moment == TMoment::WhileRead) {
            window->host.onMessages = [&](int pass) {
                if (pass == 1) RewriteInPlace(&rewrite);
            };
        } else {
            arm(row.moment == TMoment::BeforePublish ? "linkat|renameat" : "inflate", 0, 0, RewriteInPlace, &rewrite);
        }
        TListDrop drop({{source, true}});
        window->host.DropFiles(drop);
        if (disarm) disarm();
        if (rewrite.second == made) break;
        std::printf("[ again    ] the rewrite came in second %lld, the source was made in %lld\n",
                    static_cast<long long>(rewrite.second), static_cast<long long>(made));
    }
    if (rewrite.second != made) GTEST_SKIP() << "the machine was too busy to rewrite within the second";
    ASSERT_EQ(rewrite.error, 0) << std::strerror(rewrite.error);

    const std::vector<std::string>& warnings = window->host.warnings;
    std::printf("[ outcome  ] source %s, output %s, %zu warning(s)%s%s\n",
                fs::exists(source) ? (ReadAll(source) == rewritten ? "kept as rewritten" : "kept, other content")
                                   : "deleted",
                fs::exists(source + ".gz") ? "made" : "not made", warnings.size(), warnings.empty() ? "" : ": ",
                warnings.empty() ? "" : warnings.front().c_str());
    EXPECT_EQ(ReadAll(source), rewritten) << "the source is kept with its new content";
    if (row.deleteChecked) {
        ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
        EXPECT_NE(warnings[0].find(source), std::string::npos) << warnings[0];
    }
    // Whatever the job made of it, an output there is one whole member.
    if (fs::exists(source + ".gz")) {
        EXPECT_TRUE(testing_gzip::Inflate(ReadAll(source + ".gz"), 31).has_value()) << "the output is whole";
    }
    EXPECT_EQ(Temporaries(folder), std::vector<std::string>{});
}

// Without the box there is no read-back, and so no rewrite during one.
std::vector<TRewriteRow> RewriteRows() {
    std::vector<TRewriteRow> rows;
    for (TMedia media : kMedia)
        for (TMoment moment : {TMoment::WhileRead, TMoment::BeforePublish, TMoment::DuringReadBack})
            for (bool checked : {true, false})
                if (checked || moment != TMoment::DuringReadBack) rows.push_back({media, moment, checked});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, SameSecondRewrites, ::testing::ValuesIn(RewriteRows()), [](const auto& info) {
    return std::string(TMountedImage::Name(info.param.media)) + MomentName(info.param.moment) +
           (info.param.deleteChecked ? "Delete" : "Keep");
});

// ---- What each file system shows --------------------------------------------------------------

// Not a judgement of the job: a record, printed, of what the job can see on each file system of a
// file's changes (time stamps, change time, inotify), for whoever reads the log.
class WhatItShows : public Media, public ::testing::WithParamInterface<TMedia> {};

TEST_P(WhatItShows, TimesAndInotify) {
    if (!Mount(GetParam())) GTEST_SKIP() << image->WhyNot();
    const std::string path = folder + "/probe";
    testing_gzip::WriteAll(path, SampleText(64 * 1024, 1));
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::ostringstream report;

    // The granularity of the times it keeps: an odd second and nanoseconds, read back.
    const struct timespec set[2] = {{1600000001, 123456789}, {1600000001, 123456789}};
    ASSERT_EQ(::futimens(fd, set), 0) << std::strerror(errno);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    report << "mtime set to 1600000001.123456789 reads " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec
           << "; ctime then " << (st.st_ctim.tv_sec == st.st_mtim.tv_sec ? "follows mtime" : "is the time of the change");

    // A same-size rewrite within the second of the last change: does fstat show anything of it?
    WaitForAnEvenSecond();
    const time_t start = StampSecond();
    const std::vector<std::uint8_t> block(4096, 'A');
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 0), 4096);
    struct stat before {}, after{};
    ASSERT_EQ(::fstat(fd, &before), 0);
    report << "; a write through an open descriptor "
           << (before.st_mtim.tv_sec == st.st_mtim.tv_sec && before.st_mtim.tv_nsec == st.st_mtim.tv_nsec
                   ? "does NOT move mtime"
                   : "moves mtime");
    const std::vector<std::uint8_t> other(4096, 'B');
    ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), 4096);
    ASSERT_EQ(::fstat(fd, &after), 0);
    const bool sameSecond = StampSecond() == start;
    const bool seen = before.st_mtim.tv_sec != after.st_mtim.tv_sec || before.st_mtim.tv_nsec != after.st_mtim.tv_nsec ||
                      before.st_ctim.tv_sec != after.st_ctim.tv_sec || before.st_ctim.tv_nsec != after.st_ctim.tv_nsec;
    report << "; a same-size rewrite in the same second is " << (seen ? "seen" : "NOT seen") << " by fstat"
           << (sameSecond ? "" : " (the second had passed)");

    // Whether an inotify watch on the file hears a write made through the mount.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_MODIFY), 0);
    const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::pwrite(writer, block.data(), block.size(), 0), 4096);
    ::close(writer);
    struct pollfd ready = {watch, POLLIN, 0};
    const bool heard = ::poll(&ready, 1, 2000) == 1;
    ::close(watch);
    ::close(fd);
    report << "; inotify IN_MODIFY " << (heard ? "fires" : "does NOT fire") << " for a write through the mount";

    std::printf("[ shows    ] %s: %s\n", TMountedImage::Name(GetParam()), report.str().c_str());
    RecordProperty("shows", report.str());
}

INSTANTIATE_TEST_SUITE_P(Table, WhatItShows, ::testing::ValuesIn(kMedia),
                         [](const auto& info) { return std::string(TMountedImage::Name(info.param)); });

}  // namespace
