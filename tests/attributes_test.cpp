// The user's extended attributes travel with each file to its .gz on the file systems that keep
// them, box checked or not; where one cannot go, a source that was to go stays, with a warning
// naming it; one set, changed or taken off while the file is compressed keeps the source; and
// what belongs to the system (security.*, trusted.*, set-ID bits) never travels.
#include "jobs/texts.h"
#include "support/gzip_check.h"
#include "support/list_drop.h"
#include "support/mounted_image.h"
#include "support/real_window.h"
#include "support/sample_text.h"
#include "support/shared_folder.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using testing_gzip::ReadAll;

namespace {

using FaultArmFn = void (*)(const char*, int, int, const char*);
using HookArmFn = void (*)(const char*, int, int, void (*)(void*), void*);
using DisarmFn = void (*)();

// What a file manager, a browser and an application leave on a file: tags, a rating, a comment,
// the address a download came from, and an application's own bytes.
const std::vector<std::pair<std::string, std::string>> kUserAttributes = {
    {"user.xdg.tags", "work,draft"},
    {"user.baloo.rating", "8"},
    {"user.xdg.comment", "第二稿 — to be read again"},
    {"user.xdg.origin.url", "https://example.org/downloads/report.txt"},
    {"user.org.example.app", std::string("\0\1binary\xff", 10)},
};

std::optional<std::string> AttributeOf(const std::string& path, const std::string& name) {
    char value[4096];
    const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    if (size < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(size));
}

class Attributes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override {
        window.reset();  // its component goes before the COM layer
        CoUninitialize();
    }

    // Mounts `media`, makes a source in it with the user's attributes and one of the system's;
    // an empty string when all is ready, else why the row is skipped.
    std::string Prepare(TMedia media) {
        window = std::make_unique<TRealWindow>();
        image = std::make_unique<TMountedImage>(media);
        if (!image->WhyNot().empty()) return image->WhyNot();
        source = image->Path() + "/report.txt";
        output = source + ".gz";
        content = SampleText(300000, 7);
        testing_gzip::WriteAll(source, content);
        for (const auto& [name, value] : kUserAttributes)
            if (::setxattr(source.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
                return std::string(TMountedImage::Name(media)) + " keeps no user attributes here (tmpfs holds them "
                       "from Linux 6.6 on): " + std::strerror(errno);
        ::setxattr(source.c_str(), "trusted.wemble.test", "system's", 8, 0);
        return {};
    }

    void Drop(bool deleteChecked) {
        window->host.deleteChecked = deleteChecked;
        TListDrop drop({{source, true}});
        window->host.DropFiles(drop);
    }

    // The output inflates to the source's bytes and holds every user attribute but `except`.
    void ExpectCarried(const std::string& except = {}) {
        const auto inflated = testing_gzip::Inflate(ReadAll(output), 31);
        ASSERT_TRUE(inflated && *inflated == content);
        for (const auto& [name, value] : kUserAttributes)
            if (name != except) EXPECT_EQ(AttributeOf(output, name), value) << name;
        EXPECT_EQ(AttributeOf(output, "trusted.wemble.test"), std::nullopt) << "the system's own never travels";
    }

    std::unique_ptr<TMountedImage> image;
    std::string source, output;
    std::vector<std::uint8_t> content;
    std::unique_ptr<TRealWindow> window;
};

struct TCarriedRow {
    TMedia media;
    bool deleteChecked;
};

class Carried : public Attributes, public ::testing::WithParamInterface<TCarriedRow> {};

TEST_P(Carried, EveryUserAttributeGoesWithTheFile) {
    if (const std::string why = Prepare(GetParam().media); !why.empty()) GTEST_SKIP() << why;
    Drop(GetParam().deleteChecked);
    EXPECT_TRUE(window->host.warnings.empty()) << window->host.warnings.front();
    ExpectCarried();
    EXPECT_EQ(fs::exists(source), !GetParam().deleteChecked);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Carried,
                         ::testing::Values(TCarriedRow{TMedia::Ext4WholeSeconds, false},
                                           TCarriedRow{TMedia::Ext4WholeSeconds, true},
                                           TCarriedRow{TMedia::Tmpfs, false}, TCarriedRow{TMedia::Tmpfs, true},
                                           TCarriedRow{TMedia::Xfs, false}, TCarriedRow{TMedia::Xfs, true},
                                           TCarriedRow{TMedia::Btrfs, false}, TCarriedRow{TMedia::Btrfs, true}),
                         [](const auto& info) {
                             return std::string(TMountedImage::Name(info.param.media)) +
                                    (info.param.deleteChecked ? "Deleting" : "Keeping");
                         });

// The output's file system refuses one attribute (no room left for attributes, a value too
// large for it): a source that was to go stays, with a warning naming the attribute and the
// cause; a kept one costs no warning. The others are carried all the same.
struct TRefusedRow {
    const char* name;
    int error;
    bool deleteChecked;
};

class Refused : public Attributes, public ::testing::WithParamInterface<TRefusedRow> {};

TEST_P(Refused, ASourceThatWasToGoStays) {
    if (const std::string why = Prepare(TMedia::Ext4WholeSeconds); !why.empty()) GTEST_SKIP() << why;
    const auto arm = reinterpret_cast<FaultArmFn>(dlsym(RTLD_DEFAULT, "wemble_fault_arm"));
    const auto disarm = reinterpret_cast<DisarmFn>(dlsym(RTLD_DEFAULT, "wemble_fault_disarm"));
    if (!arm || !disarm) GTEST_SKIP() << "needs the fault shim preloaded";
    arm("fsetxattr", 0, GetParam().error, "user.xdg.comment");
    Drop(GetParam().deleteChecked);
    disarm();

    ExpectCarried("user.xdg.comment");
    EXPECT_EQ(ReadAll(source), content);
    if (GetParam().deleteChecked)
        EXPECT_EQ(window->host.warnings,
                  std::vector<std::string>{texts::NotDeletedAttribute(source, output, "user.xdg.comment", GetParam().error)});
    else
        EXPECT_TRUE(window->host.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, Refused,
                         ::testing::Values(TRefusedRow{"NoRoom", ENOSPC, true}, TRefusedRow{"TooLarge", E2BIG, true},
                                           TRefusedRow{"NoRoomSourceKept", ENOSPC, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Carried, then taken off the output before the source's turn to go: the output on disk is what
// counts, so the source stays.
TEST_F(Attributes, OneGoneFromTheOutputBeforeTheRemovalKeepsTheSource) {
    if (const std::string why = Prepare(TMedia::Ext4WholeSeconds); !why.empty()) GTEST_SKIP() << why;
    const auto arm = reinterpret_cast<HookArmFn>(dlsym(RTLD_DEFAULT, "wemble_hook_arm"));
    const auto disarm = reinterpret_cast<DisarmFn>(dlsym(RTLD_DEFAULT, "wemble_hook_disarm"));
    if (!arm || !disarm) GTEST_SKIP() << "needs the fault shim preloaded";
    // At the read-back, which comes after the output is durable and before the last look.
    arm("inflate", 0, 0, [](void* path) { ::removexattr(static_cast<std::string*>(path)->c_str(), "user.xdg.tags"); },
        &output);
    Drop(true);
    disarm();
    EXPECT_EQ(ReadAll(source), content);
    EXPECT_EQ(window->host.warnings,
              std::vector<std::string>{texts::NotDeletedAttribute(source, output, "user.xdg.tags", ENODATA)});
}

// An attribute that changes while its file is compressed, in the second of the file's last change
// on a whole-second clock, where size and times cannot show it: a file manager's tag, a browser
// finishing a download's origin. The output cannot carry what it was not given, so the source
// stays with the change warning. On ext4 itself the watch hears it; through bindfs it is made
// through the mount (heard as well) or behind it, on the ext4 below, which only the attributes
// read afresh at the last look can tell.
enum class TAttributeChange { None, Added, ValueChanged, Removed };
enum class TAttributeWhere { Ext4, BindfsThrough, BindfsBehind };
enum class TAttributeMoment { WhileRead, AfterPublish };

struct TChangedRow {
    const char* name;
    TAttributeWhere where;
    TAttributeMoment moment;
    TAttributeChange change;
};

struct TAttributeStrike {
    std::string path;  // where the other program makes the change
    TAttributeChange change;
    bool done = false;
    int error = 0;
};

void StrikeAttribute(void* argument) {
    auto* strike = static_cast<TAttributeStrike*>(argument);
    if (strike->done) return;
    strike->done = true;
    const char* path = strike->path.c_str();
    int result = 0;
    switch (strike->change) {
    case TAttributeChange::None:
        break;
    case TAttributeChange::Added:
        result = ::setxattr(path, "user.xdg.origin.referrer.url", "https://example.org/", 20, XATTR_CREATE);
        break;
    case TAttributeChange::ValueChanged:
        result = ::setxattr(path, "user.xdg.tags", "work,final", 10, XATTR_REPLACE);
        break;
    case TAttributeChange::Removed:
        result = ::removexattr(path, "user.baloo.rating");
        break;
    }
    if (result != 0) strike->error = errno;
}

class ChangedWhileCompressed : public Attributes, public ::testing::WithParamInterface<TChangedRow> {};

TEST_P(ChangedWhileCompressed, KeepsTheSource) {
    const TChangedRow& row = GetParam();
    const auto arm = reinterpret_cast<HookArmFn>(dlsym(RTLD_DEFAULT, "wemble_hook_arm"));
    const auto disarm = reinterpret_cast<DisarmFn>(dlsym(RTLD_DEFAULT, "wemble_hook_disarm"));
    if (row.moment == TAttributeMoment::AfterPublish && (!arm || !disarm)) GTEST_SKIP() << "needs the fault shim preloaded";
    if (const std::string why = Prepare(TMedia::Ext4WholeSeconds); !why.empty()) GTEST_SKIP() << why;
    // The program works through bindfs where the row says so; `below` is the file on ext4.
    const std::string below = source;
    std::unique_ptr<TSharedFolder> share;
    if (row.where != TAttributeWhere::Ext4) {
        share = std::make_unique<TSharedFolder>(TShare::Bindfs, TShareOptions{image->Path()});
        if (!share->WhyNot().empty()) GTEST_SKIP() << "bindfs: " << share->WhyNot();
        source = share->Path() + "/report.txt";
        output = source + ".gz";
    }
    TAttributeStrike strike{row.where == TAttributeWhere::BindfsBehind ? below : source, row.change};
    AtTheStartOfASecond();
    testing_gzip::WriteAll(below, content);  // its last change, in this second
    struct stat before {};
    ASSERT_EQ(::stat(below.c_str(), &before), 0);
    window->host.deleteChecked = true;
    if (row.moment == TAttributeMoment::WhileRead)
        window->host.onMessages = [&](int pass) {
            if (pass == 1) StrikeAttribute(&strike);
        };
    else
        arm("linkat|renameat", 0, 1, StrikeAttribute, &strike);
    TListDrop drop({{source, true}});
    window->host.DropFiles(drop);
    if (disarm) disarm();
    ASSERT_TRUE(strike.done) << "the moment never came";
    ASSERT_EQ(strike.error, 0) << std::strerror(strike.error);
    struct stat after {};
    const bool kept = ::stat(below.c_str(), &after) == 0;
    std::printf("[ outcome  ] source %s; its change time %s; %zu warning(s)\n", kept ? "kept" : "deleted",
                !kept ? "unknown" : after.st_ctim.tv_sec == before.st_ctim.tv_sec ? "the same" : "moved",
                window->host.warnings.size());

    if (row.change == TAttributeChange::None) {
        EXPECT_TRUE(window->host.warnings.empty()) << window->host.warnings.front();
        EXPECT_FALSE(kept) << "an unchanged source goes";
        ExpectCarried();
        return;
    }
    ASSERT_TRUE(kept) << "a source whose attributes changed stays";
    EXPECT_EQ(ReadAll(below), content);
    ASSERT_EQ(window->host.warnings.size(), 1u) << ::testing::PrintToString(window->host.warnings);
    EXPECT_TRUE(window->host.warnings[0] == texts::NotDeletedChanged(source) ||
                window->host.warnings[0] == texts::ChangedWhileRead(source))
        << window->host.warnings[0];
    // An output made before the change stays whole, with the attributes it was given.
    if (fs::exists(output)) ExpectCarried();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangedWhileCompressed,
    ::testing::Values(
        TChangedRow{"Ext4AddedWhileRead", TAttributeWhere::Ext4, TAttributeMoment::WhileRead, TAttributeChange::Added},
        TChangedRow{"Ext4AddedAfterPublish", TAttributeWhere::Ext4, TAttributeMoment::AfterPublish,
                    TAttributeChange::Added},
        TChangedRow{"Ext4ValueChangedAfterPublish", TAttributeWhere::Ext4, TAttributeMoment::AfterPublish,
                    TAttributeChange::ValueChanged},
        TChangedRow{"Ext4RemovedAfterPublish", TAttributeWhere::Ext4, TAttributeMoment::AfterPublish,
                    TAttributeChange::Removed},
        TChangedRow{"BindfsThroughAddedAfterPublish", TAttributeWhere::BindfsThrough, TAttributeMoment::AfterPublish,
                    TAttributeChange::Added},
        TChangedRow{"BindfsBehindAddedWhileRead", TAttributeWhere::BindfsBehind, TAttributeMoment::WhileRead,
                    TAttributeChange::Added},
        TChangedRow{"BindfsBehindValueChangedAfterPublish", TAttributeWhere::BindfsBehind,
                    TAttributeMoment::AfterPublish, TAttributeChange::ValueChanged},
        TChangedRow{"BindfsBehindRemovedAfterPublish", TAttributeWhere::BindfsBehind, TAttributeMoment::AfterPublish,
                    TAttributeChange::Removed},
        TChangedRow{"BindfsUnchangedGoes", TAttributeWhere::BindfsBehind, TAttributeMoment::AfterPublish,
                    TAttributeChange::None}),
    [](const auto& info) { return std::string(info.param.name); });

// Set-user-ID, set-group-ID and a file capability are the system's business: the output of a
// source that had them, and went, has none.
TEST_F(Attributes, SetIdBitsAndCapabilitiesNeverTravel) {
    if (const std::string why = Prepare(TMedia::Ext4WholeSeconds); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(::chmod(source.c_str(), 06755), 0);
    if (std::system(("env -u LD_PRELOAD setcap cap_net_raw+ep '" + source + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "setcap could not give the source a capability";
    ASSERT_TRUE(AttributeOf(source, "security.capability"));
    Drop(true);
    EXPECT_TRUE(window->host.warnings.empty()) << window->host.warnings.front();
    EXPECT_FALSE(fs::exists(source));
    ExpectCarried();
    struct stat made {};
    ASSERT_EQ(::stat(output.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0755u);
    EXPECT_EQ(AttributeOf(output, "security.capability"), std::nullopt);
}

}  // namespace
