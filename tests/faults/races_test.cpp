// A second process racing one file at its worst moments, with "Delete File After Deflate"
// checked: no byte the user wrote is lost, and nothing outside the source's folder changes.
#include "support/fake_deflater.h"
#include "support/gzip_check.h"
#include "support/temp_folder.h"
#include "support/test_window.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using testing_gzip::ReadAll;

namespace {

using HookArmFn = void (*)(const char*, int, int, void (*)(void*), void*);
using HookDisarmFn = void (*)();
using FaultArmFn = void (*)(const char*, int, int, const char*);
using CoarseClockFn = void (*)(int);

// Sleeps into the first moments of the next whole second, so that what follows shares one second.
void StartOfASecond() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto intoSecond = now - std::chrono::duration_cast<std::chrono::seconds>(now);
    std::this_thread::sleep_for(std::chrono::seconds(1) - intoSecond + std::chrono::milliseconds(5));
}

// When the racer strikes: inside an event pass while the source is read, or at a file-system
// call of the job's that the preloaded shim watches.
struct Moment {
    const char* name;
    const char* calls;  // null: the first event pass of the source's reading
    int after;          // 0: just before the call, 1: just after it
};

const Moment kWhileRead = {"WhileTheSourceIsRead", nullptr, 0};
const Moment kBeforePublish = {"BeforeThePublish", "linkat|renameat", 0};
const Moment kAfterPublish = {"JustAfterThePublish", "linkat|renameat", 1};
const Moment kReadBack = {"DuringTheReadBack", "inflate", 0};

struct RaceFixture {
    TempFolder root;
    std::string folder, source, elsewhere;
    std::vector<std::uint8_t> data;
    TTestWindow host;
};

struct Race {
    const char* what;
    Moment moment;
    std::function<void(RaceFixture&)> act;
    // What must hold afterwards, beyond "nothing outside the folder changed".
    std::function<void(RaceFixture&)> check;
    // The file system's clock as the job sees it: whole seconds, and the race within the second
    // of the source's last change.
    bool wholeSeconds = false;
    // No watch on the source can be had (the user's inotify watches all taken).
    bool noWatch = false;
    // "Delete File After Deflate" is ticked only by the race itself, once the source is open.
    bool tickedLate = false;
};

const std::string kLine = "a line a logger appended\n";
const std::string kNewVersion = "the editor's new version\n";

void Append(RaceFixture& f) { std::ofstream(f.source, std::ios::app) << kLine; }

void SaveOver(RaceFixture& f) {
    std::ofstream(f.source + ".new", std::ios::binary) << kNewVersion;
    fs::rename(f.source + ".new", f.source);
}

// The source's folder moves away and a symlink to another folder takes its name.
void SwapFolder(RaceFixture& f) {
    fs::rename(f.folder, f.folder + ".moved");
    fs::create_directory_symlink(f.elsewhere, f.folder);
}

// 4 KiB at the start rewritten in place: the same size, and on a coarse clock the same times.
const std::string kRewrite(4096, 'N');

void RewriteInPlace(RaceFixture& f) {
    const int fd = ::open(f.source.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, kRewrite.data(), kRewrite.size(), 0), static_cast<ssize_t>(kRewrite.size()));
    ::close(fd);
}

void ExpectRewriteKept(RaceFixture& f) {
    std::vector<std::uint8_t> expected = f.data;
    std::copy(kRewrite.begin(), kRewrite.end(), expected.begin());
    EXPECT_EQ(ReadAll(f.source), expected) << "the rewritten source is kept";
    ASSERT_EQ(f.host.warnings.size(), 1u);
    EXPECT_NE(f.host.warnings[0].find(f.source), std::string::npos) << f.host.warnings[0];
}

void ExpectAppendKept(RaceFixture& f) {
    std::vector<std::uint8_t> expected = f.data;
    expected.insert(expected.end(), kLine.begin(), kLine.end());
    EXPECT_EQ(ReadAll(f.source), expected) << "the appended line is kept in the source";
    ASSERT_EQ(f.host.warnings.size(), 1u);
    EXPECT_NE(f.host.warnings[0].find(f.source), std::string::npos) << f.host.warnings[0];
}

void ExpectNewVersionKept(RaceFixture& f) {
    const std::vector<std::uint8_t> expected(kNewVersion.begin(), kNewVersion.end());
    EXPECT_EQ(ReadAll(f.source), expected) << "the new version is kept";
    ASSERT_EQ(f.host.warnings.size(), 1u);
    EXPECT_NE(f.host.warnings[0].find(f.source), std::string::npos) << f.host.warnings[0];
}

void ExpectOutputBesideTheSourceRead(RaceFixture& f) {
    const std::string moved = f.folder + ".moved/report.txt";
    EXPECT_FALSE(fs::exists(moved)) << "the source read is gone, its output beside it";
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(moved + ".gz"), 31), f.data);
}

// The published output changed in place, same file, before its read-back: the read-back finds it.
// What a second writer can leave there: another valid member, a member cut short, a second member
// after the first, one flipped bit.
std::vector<std::uint8_t> Gzip(const std::vector<std::uint8_t>& data) {
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&stream, data.size()));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

void RewriteOutput(RaceFixture& f, const std::function<void(std::vector<std::uint8_t>&)>& change) {
    std::vector<std::uint8_t> bytes = ReadAll(f.source + ".gz");
    change(bytes);
    std::ofstream(f.source + ".gz", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void OtherMember(RaceFixture& f) {
    RewriteOutput(f, [&](std::vector<std::uint8_t>& bytes) { bytes = Gzip(std::vector<std::uint8_t>(50000, 'o')); });
}
void CutShort(RaceFixture& f) {
    RewriteOutput(f, [](std::vector<std::uint8_t>& bytes) { bytes.resize(bytes.size() / 2); });
}
void SecondMember(RaceFixture& f) {
    RewriteOutput(f, [&](std::vector<std::uint8_t>& bytes) {
        const std::vector<std::uint8_t> again = Gzip(f.data);
        bytes.insert(bytes.end(), again.begin(), again.end());
    });
}
void FlippedBit(RaceFixture& f) {
    RewriteOutput(f, [](std::vector<std::uint8_t>& bytes) { bytes[bytes.size() / 2] ^= 0x10; });
}

void ExpectSourceKept(RaceFixture& f) {
    EXPECT_EQ(ReadAll(f.source), f.data) << "the source stays";
    ASSERT_EQ(f.host.warnings.size(), 1u);
    EXPECT_NE(f.host.warnings[0].find(f.source), std::string::npos) << f.host.warnings[0];
}

void ExpectCanceled(RaceFixture& f) {
    EXPECT_EQ(ReadAll(f.source), f.data) << "a cancel keeps the source";
    EXPECT_TRUE(f.host.warnings.empty()) << f.host.warnings.front();
}

const Race kRaces[] = {
    {"Append", kWhileRead, Append, ExpectAppendKept},
    {"Append", kBeforePublish, Append, ExpectAppendKept},
    {"Append", kAfterPublish, Append, ExpectAppendKept},
    {"Append", kReadBack, Append, ExpectAppendKept},
    {"SaveOver", kWhileRead, SaveOver, ExpectNewVersionKept},
    {"SaveOver", kBeforePublish, SaveOver, ExpectNewVersionKept},
    {"SaveOver", kAfterPublish, SaveOver, ExpectNewVersionKept},
    {"SaveOver", kReadBack, SaveOver, ExpectNewVersionKept},
    {"SwapFolder", kWhileRead, SwapFolder, ExpectOutputBesideTheSourceRead},
    {"SwapFolder", kBeforePublish, SwapFolder, ExpectOutputBesideTheSourceRead},
    {"Cancel", kReadBack, [](RaceFixture& f) { f.host.Canceled = true; }, ExpectCanceled},
    {"OtherMember", kAfterPublish, OtherMember, ExpectSourceKept},
    {"CutShort", kAfterPublish, CutShort, ExpectSourceKept},
    {"SecondMember", kAfterPublish, SecondMember, ExpectSourceKept},
    {"FlippedBit", kAfterPublish, FlippedBit, ExpectSourceKept},
    {"RewriteInPlaceWholeSeconds", kWhileRead, RewriteInPlace, ExpectRewriteKept, true},
    {"RewriteInPlaceWholeSeconds", kBeforePublish, RewriteInPlace, ExpectRewriteKept, true},
    {"RewriteInPlaceWholeSeconds", kReadBack, RewriteInPlace, ExpectRewriteKept, true},
    {"RewriteInPlaceWholeSecondsNoWatch", kWhileRead, RewriteInPlace, ExpectRewriteKept, true, true},
    {"RewriteInPlaceWholeSecondsNoWatch", kBeforePublish, RewriteInPlace, ExpectRewriteKept, true, true},
    {"RewriteInPlaceWholeSecondsNoWatch", kReadBack, RewriteInPlace, ExpectRewriteKept, true, true},
    {"TickedThenRewrittenWholeSeconds", kWhileRead,
     [](RaceFixture& f) {
         f.host.deleteChecked = true;
         RewriteInPlace(f);
     },
     ExpectRewriteKept, true, false, true},
};

class Races : public ::testing::TestWithParam<Race> {
protected:
    void SetUp() override {
        arm = reinterpret_cast<HookArmFn>(dlsym(RTLD_DEFAULT, "wemble_hook_arm"));
        disarm = reinterpret_cast<HookDisarmFn>(dlsym(RTLD_DEFAULT, "wemble_hook_disarm"));
        if (!arm || !disarm) GTEST_SKIP() << "runs only with the fault shim preloaded";
    }
    void TearDown() override {
        if (disarm) disarm();
    }
    HookArmFn arm = nullptr;
    HookDisarmFn disarm = nullptr;
};

// Everything under `path`, with each regular file's bytes.
std::map<std::string, std::vector<std::uint8_t>> Snapshot(const std::string& path) {
    std::map<std::string, std::vector<std::uint8_t>> tree;
    for (const auto& entry : fs::recursive_directory_iterator(path))
        tree[entry.path().string()] =
            entry.is_regular_file() ? ReadAll(entry.path().string()) : std::vector<std::uint8_t>{};
    return tree;
}

TEST_P(Races, NoByteIsLostAndNothingOutsideTheFolderChanges) {
    const Race& race = GetParam();
    RaceFixture f;
    f.folder = f.root / "docs";
    f.elsewhere = f.root / "elsewhere";
    f.source = f.folder + "/report.txt";
    fs::create_directory(f.folder);
    fs::create_directory(f.elsewhere);
    f.data.assign(50000, 'r');
    const auto coarseClock = reinterpret_cast<CoarseClockFn>(dlsym(RTLD_DEFAULT, "wemble_coarse_clock"));
    const auto faultArm = reinterpret_cast<FaultArmFn>(dlsym(RTLD_DEFAULT, "wemble_fault_arm"));
    ASSERT_TRUE(coarseClock && faultArm);
    if (race.wholeSeconds) {
        coarseClock(1);
        StartOfASecond();
    }
    if (race.noWatch) faultArm("inotify_add_watch", 0, ENOSPC, nullptr);
    testing_gzip::WriteAll(f.source, f.data);
    testing_gzip::WriteAll(f.elsewhere + "/report.txt.gz", {'u', 'n', 'r', 'e', 'l', 'a', 't', 'e', 'd'});
    const auto elsewhereBefore = Snapshot(f.elsewhere);

    f.host.Deflater = TFakeDeflater::Create();
    f.host.deleteChecked = !race.tickedLate;
    struct Call {
        const Race* race;
        RaceFixture* fixture;
    } call{&race, &f};
    const auto strike = [](void* argument) {
        auto* c = static_cast<Call*>(argument);
        c->race->act(*c->fixture);
    };
    if (race.moment.calls) {
        arm(race.moment.calls, 0, race.moment.after, strike, &call);
    } else {
        f.host.onMessages = [&](int pass) {
            if (pass == 1) race.act(f);
        };
    }
    f.host.DeflateFile(f.source);
    disarm();
    coarseClock(0);
    if (const auto faultDisarm = reinterpret_cast<HookDisarmFn>(dlsym(RTLD_DEFAULT, "wemble_fault_disarm"))) faultDisarm();

    race.check(f);
    EXPECT_EQ(Snapshot(f.elsewhere), elsewhereBefore) << "nothing outside the source's folder changes";
}

INSTANTIATE_TEST_SUITE_P(Table, Races, ::testing::ValuesIn(kRaces),
                         [](const auto& info) { return std::string(info.param.what) + info.param.moment.name; });

}  // namespace
