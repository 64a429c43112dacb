// The per-file job and the drop batch against a stand-in window and a stand-in component.
#include "jobs/gzip_member.h"
#include "platform/exceptions.h"
#include "jobs/texts.h"
#include "support/fake_deflater.h"
#include "support/gzip_check.h"
#include "support/list_drop.h"
#include "support/temp_folder.h"
#include "support/test_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>

namespace fs = std::filesystem;
using testing_gzip::ReadAll;

namespace {

// Fills n bytes from i*7919 shifted right by 5 and cut to 8 bits, so the data has no short repeat
// and is the same on every call. For example, i=1 gives 247, and i=2 gives 15838>>5 = 494, kept as
// 238. Tests compare outputs with a fresh Pattern(n) and rely on this.
std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>((i * 7919) >> 5);
    return data;
}

class JobsTest : public ::testing::Test {
protected:
    // Create returns the handle and stores the fake's address in fake. After a job the window's
    // handle is expected to be the one reference left, so references() must read 1.
    void SetUp() override { host.Deflater = TFakeDeflater::Create(&fake); }

    TTestWindow host;
    // Not owning: it stays valid only while host.Deflater keeps the fake alive. A test that
    // replaces the handle refreshes this pointer through Create.
    TFakeDeflater* fake = nullptr;
    TempFolder folder;
};

// What the .gz beside the source must hold afterwards: no regular file at all, the seven bytes
// written before the job left untouched, or a member that inflates back to the source.
enum class Output { None, Valid, Earlier };

struct FileCase {
    const char* name;
    std::size_t size;
    // Runs after the source and the earlier output exist, so a row may remove or replace the
    // output, arm a failure in the fake, set the window's flags or install a message hook.
    std::function<void(JobsTest&, TTestWindow&, TFakeDeflater&, const std::string& source)> arrange;
    // Exact order of the fake's recorded calls, from QueryInterface to Release.
    std::vector<std::string> calls;
    Output output;
    bool sourceStays;
    // Matched as a substring of the single warning, so a row states only the fragment it cares
    // about.
    const char* warning;  // a part of the one warning expected, or null for none
};

// Call order for a source small enough for one Write and one Read, such as the 3- and 100-byte
// rows. Larger rows spell out their repeated Writes and Reads in full.
const std::vector<std::string> kCompleted = {"QueryInterface", "Write",     "Commit", "Stat",
                                             "Read",           "get_CRC32", "Release"};

// Captures host by reference and pass by value, so the hook must not outlive host. It sets the
// cancel flag only when the window reports that message pass number and leaves every other pass
// alone.
void CancelOnPass(TTestWindow& host, int pass) {
    host.onMessages = [&host, pass](int now) {
        if (now == pass) host.Canceled = true;
    };
}

// Each row arms one situation and states the complete call trace. For example, 30000 bytes split
// into 8000, 8000, 8000 and 6000, which is why the phase-two cancel row shows four Writes before
// Commit.
const FileCase kFileCases[] = {
    {"Completed", 3, nullptr, kCompleted, Output::Valid, true, nullptr},
    {"DeletesSourceOfCompleteMember",
     20000,
     [](JobsTest&, TTestWindow& h, TFakeDeflater&, const std::string&) { h.deleteChecked = true; },
     {"QueryInterface", "Write", "Write", "Write", "Commit", "Stat", "Read", "Read", "Read", "get_CRC32", "Release"},
     Output::Valid,
     false,
     nullptr},
    {"CanceledOnEntry",
     100,
     [](JobsTest&, TTestWindow& h, TFakeDeflater&, const std::string&) { h.Canceled = true; },
     {"QueryInterface", "Revert", "Release"},
     Output::Earlier,
     true,
     nullptr},
    {"CancelInPhaseOne",
     30000,
     [](JobsTest&, TTestWindow& h, TFakeDeflater&, const std::string&) {
         // Deletion is checked so the row also shows that a canceled job keeps its source.
         h.deleteChecked = true;
         // The trace puts pass 1 after the first Write: Revert follows at once, and Commit is
         // never reached.
         CancelOnPass(h, 1);
     },
     {"QueryInterface", "Write", "Revert", "Release"},
     Output::Earlier,
     true,
     nullptr},
    {"CancelInPhaseTwoKeepsEarlierOutput",
     30000,
     [](JobsTest&, TTestWindow& h, TFakeDeflater&, const std::string&) { CancelOnPass(h, 5); },
     {"QueryInterface", "Write", "Write", "Write", "Write", "Commit", "Stat", "Read", "Release"},
     Output::Earlier,
     true,
     nullptr},
    {"CancelAfterLastBodyChunk",
     100,
     [](JobsTest&, TTestWindow& h, TFakeDeflater&, const std::string&) {
         // With deletion checked, the source must still survive a cancel that comes this late.
         h.deleteChecked = true;
         // Pass 2 falls after the only Read. get_CRC32 is still asked, but nothing is published,
         // so the earlier output stays.
         CancelOnPass(h, 2);
     },
     {"QueryInterface", "Write", "Commit", "Stat", "Read", "get_CRC32", "Release"},
     Output::Earlier,
     true,
     nullptr},
    {"FailedReadOfTheBody",
     100,
     [](JobsTest&, TTestWindow& h, TFakeDeflater& f, const std::string&) {
         // Deletion is checked to show that a failed job never removes its source.
         h.deleteChecked = true;
         // Read answering S_FALSE is treated as a failure. get_CRC32 is skipped, and exactly one
         // warning appears.
         f.failures["Read"] = S_FALSE;
     },
     {"QueryInterface", "Write", "Commit", "Stat", "Read", "Release"},
     Output::Earlier,
     true,
     "圧縮データを渡せませんでした"},
    {"FailedWriteIntoTheFace", 100,
     [](JobsTest&, TTestWindow& h, TFakeDeflater& f, const std::string&) {
         // The earlier output and the source must both survive.
         h.deleteChecked = true;
         // The trace is still that of a completed job, yet a medium-full Write keeps the earlier
         // output and brings the warning about having no room.
         f.failures["Write"] = STG_E_MEDIUMFULL;
     },
     kCompleted, Output::Earlier, true, "に圧縮データを一時的に置く空きがありません"},
    {"FailedCommit", 100,
     [](JobsTest&, TTestWindow& h, TFakeDeflater& f, const std::string&) {
         // The earlier output and the source must both survive.
         h.deleteChecked = true;
         // The warning carries the HRESULT in hexadecimal: E_OUTOFMEMORY is 8007000E.
         f.failures["Commit"] = E_OUTOFMEMORY;
     },
     kCompleted, Output::Earlier, true, "8007000E"},
    {"FailedStatStillCompletes", 100,
     [](JobsTest&, TTestWindow&, TFakeDeflater& f, const std::string&) { f.failures["Stat"] = E_FAIL; }, kCompleted,
     Output::Valid, true, nullptr},
    {"WrongChecksumIsNeverPublished", 100,
     [](JobsTest&, TTestWindow& h, TFakeDeflater& f, const std::string&) {
         // Deletion is checked to show that a rejected member costs no source.
         h.deleteChecked = true;
         // With corruptCrc set, the row expects the earlier output and the source to stay, and a
         // checksum warning instead of publishing.
         f.corruptCrc = true;
     },
     kCompleted, Output::Earlier, true, "誤ったチェックサム"},
    {"CrcFailureAnsweredNo", 100,
     [](JobsTest&, TTestWindow& h, TFakeDeflater& f, const std::string&) {
         // Deletion is checked so the source must survive this failure too.
         h.deleteChecked = true;
         // A failing get_CRC32 under the window's starting answer ends like a wrong checksum: the
         // same warning fragment, and nothing published.
         f.failures["get_CRC32"] = E_FAIL;
     },
     kCompleted, Output::Earlier, true, "誤ったチェックサム"},
    {"CrcFailureAnsweredYes", 100,
     [](JobsTest&, TTestWindow& h, TFakeDeflater& f, const std::string&) {
         h.deleteChecked = true;
         // Answering Yes to the question the failure raises still publishes nothing. The warning
         // then quotes the failing call's expression.
         h.answer = TQuestionAnswer::Yes;
         f.failures["get_CRC32"] = E_FAIL;
     },
     kCompleted, Output::Earlier, true, "'this->get_CRC32((long*)&pResult)': "},
    // Nothing begun, and said so, naming the file, the component and its answer.
    {"NoStreamFace",
     100,
     [](JobsTest&, TTestWindow& h, TFakeDeflater& f, const std::string&) {
         // Deletion is checked, yet nothing is begun, so the source is untouched.
         h.deleteChecked = true;
         // The refusal comes at the very first call, so nothing else is called. The warning names
         // input.bin and error 80004002, the value of E_NOINTERFACE.
         f.failures["QueryInterface"] = E_NOINTERFACE;
     },
     {"QueryInterface"},
     Output::Earlier,
     true,
     "input.bin は圧縮していません: 圧縮コンポーネントが"
     "ストリーム インターフェイス (IStream) を提供していません (エラー 80004002)。"},
    {"OutputNameIsAFolder",
     100,
     [](JobsTest&, TTestWindow& h, TFakeDeflater&, const std::string& source) {
         // Deletion is checked, yet the source must stay because no output could be made.
         h.deleteChecked = true;
         fs::remove(source + ".gz");
         // A folder takes the output's name. The trace stops after Commit, so creation fails
         // before the body is read. Output::None holds because a folder is not a regular file.
         fs::create_directory(source + ".gz");
     },
     {"QueryInterface", "Write", "Commit", "Release"},
     Output::None,
     true,
     "を作成できません"},
    {"ReadOnlyOutputIsKept",
     100,
     [](JobsTest&, TTestWindow&, TFakeDeflater&, const std::string& source) {
         // The old output is left only owner-readable. The row expects a cannot-create warning and
         // the seven earlier bytes still in place.
         fs::permissions(source + ".gz", fs::perms::owner_read);
     },
     {"QueryInterface", "Write", "Commit", "Release"},
     Output::Earlier,
     true,
     "を作成できません"},
    {"SourceGrowsWhileRead",
     20000,
     [](JobsTest&, TTestWindow& h, TFakeDeflater&, const std::string& source) {
         // Deletion is checked, yet a source that changed under the job must survive.
         h.deleteChecked = true;
         h.onMessages = [source](int pass) {
             // Appending on pass 1 lands while phase one reads. Three Writes of 8000, 8000 and
             // 4000 go through, then Revert. The prefix check below accepts the longer source.
             if (pass == 1) std::ofstream(source, std::ios::app) << "more";
         };
     },
     {"QueryInterface", "Write", "Write", "Write", "Revert", "Release"},
     Output::Earlier,
     true,
     "圧縮中に変更されました"},
};

class DeflateFileCases : public JobsTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(DeflateFileCases, CallsOutputsAndReports) {
    const FileCase& c = GetParam();
    const std::string source = folder / "input.bin";
    const std::vector<std::uint8_t> data = Pattern(c.size);
    const std::vector<std::uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    testing_gzip::WriteAll(source, data);
    // Seven known bytes stand in place of an output, so Output::Earlier can tell an untouched
    // output from a replaced one.
    testing_gzip::WriteAll(source + ".gz", earlier);
    // Runs after both files exist, so rows can delete, replace or lock the output before the job.
    if (c.arrange) c.arrange(*this, host, *fake, source);

    host.DeflateFile(source);

    EXPECT_EQ(fake->calls, c.calls);
    // One reference left means the job released every reference it took, whichever way it ended.
    EXPECT_EQ(fake->references(), 1u) << "the face must be released on every way out";
    EXPECT_EQ(fs::exists(source), c.sourceStays);
    if (c.sourceStays) {
        const std::vector<std::uint8_t> now = ReadAll(source);  // a row may append to it on purpose
        EXPECT_TRUE(now.size() >= data.size() && std::equal(data.begin(), data.end(), now.begin()));
    }
    switch (c.output) {
    case Output::None:
        EXPECT_FALSE(fs::is_regular_file(source + ".gz"));
        break;
    case Output::Earlier:
        EXPECT_EQ(ReadAll(source + ".gz"), earlier);
        break;
    case Output::Valid: {
        // The member must inflate back to the source data and also be accepted by the system's
        // gzip tool.
        EXPECT_EQ(testing_gzip::Inflate(ReadAll(source + ".gz"), 31), data);
        EXPECT_TRUE(testing_gzip::SystemGzipAccepts(source + ".gz"));
        break;
    }
    }
    if (c.warning) {
        ASSERT_EQ(host.warnings.size(), 1u);
        EXPECT_NE(host.warnings[0].find(c.warning), std::string::npos) << host.warnings[0];
    } else {
        // The streamed text is built only when the check fails, and then warnings has an entry, so
        // [0] is read only when it exists.
        EXPECT_TRUE(host.warnings.empty()) << host.warnings[0];
    }
    // Booleans add as 0 or 1, so the folder must hold exactly the source and output that exist.
    // Any extra name is a leftover temporary.
    EXPECT_EQ(folder.Names().size(), fs::exists(source) + fs::exists(source + ".gz")) << "no temporary is left";
}

// Names each instance after its row's name field.
INSTANTIATE_TEST_SUITE_P(Table, DeflateFileCases, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The chunking of phase 1 and the framing of what phase 2 delivers, by input size.
struct SizeCase {
    std::size_t size;
    // Sizes the fake must receive, one per Write, in order.
    std::vector<std::uint32_t> writes;
    // How many times the job calls Read to fetch the body in phase two.
    int readCalls;
};

// Full chunks of 8000 and the rest.
std::vector<std::uint32_t> Chunks(std::size_t size) {
    // size/8000 full chunks, then the remainder if any. For example, 270000 gives 33 chunks of
    // 8000 and one of 6000.
    std::vector<std::uint32_t> chunks(size / 8000, 8000);
    if (size % 8000) chunks.push_back(static_cast<std::uint32_t>(size % 8000));
    return chunks;
}

class ChunkingCases : public JobsTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ChunkingCases, WritesFramesAndProgress) {
    const SizeCase& c = GetParam();
    const std::string source = folder / "input.bin";
    const std::vector<std::uint8_t> data = Pattern(c.size);
    testing_gzip::WriteAll(source, data);

    host.DeflateFile(source);

    // Phase one must hand the source over in exactly these chunk sizes.
    EXPECT_EQ(fake->writeSizes, c.writes);
    EXPECT_EQ(std::count(fake->calls.begin(), fake->calls.end(), "Read"), c.readCalls);
    // The read gauge ends full at the source size, and the write gauge ends full at the body
    // length the fake produced.
    EXPECT_EQ(host.readMax, static_cast<std::int32_t>(c.size));
    EXPECT_EQ(host.readPosition, static_cast<std::int32_t>(c.size));
    EXPECT_EQ(host.writeMax, static_cast<std::int32_t>(TFakeDeflater::BodyLength(c.size)));
    EXPECT_EQ(host.writePosition, host.writeMax);
    // During the job the label shows the source path.
    EXPECT_EQ(host.label, source);

    const std::vector<std::uint8_t> member = ReadAll(source + ".gz");
    // Eighteen bytes beyond the body, matching gzip's ten-byte header and eight-byte trailer.
    ASSERT_EQ(member.size(), TFakeDeflater::BodyLength(c.size) + 18);
    EXPECT_TRUE(std::equal(gzip::kHeader.begin(), gzip::kHeader.end(), member.begin()));
    // ISIZE, the input length, is stored least significant byte first. The last byte is widened to
    // uint32 before the shift by 24, because a promoted int shifted into its sign bit would
    // overflow.
    const std::uint32_t isize = member[member.size() - 4] | member[member.size() - 3] << 8 |
                                member[member.size() - 2] << 16 | static_cast<std::uint32_t>(member.back()) << 24;
    EXPECT_EQ(isize, c.size);
    EXPECT_EQ(testing_gzip::Inflate(member, 31), data);
}

// An empty source still costs one Read, while 8000 and 8001 bytes both need two.
INSTANTIATE_TEST_SUITE_P(Table, ChunkingCases,
                         ::testing::Values(SizeCase{0, {}, 1}, SizeCase{8000, {8000}, 2}, SizeCase{8001, {8000, 1}, 2},
                                           SizeCase{16000, {8000, 8000}, 3},
                                           // a body of exactly 16000 bytes: one more Read gives 0
                                           SizeCase{15995, {8000, 7995}, 3},
                                           // longer than one read-ahead run (256 KiB): a chunk spans two
                                           SizeCase{270000, Chunks(270000), 34},
                                           // bodies of one write's gathering of chunks, the trailer
                                           // alone after it, one byte more, and of four writes
                                           SizeCase{255980, Chunks(255980), 33}, SizeCase{255981, Chunks(255981), 33},
                                           SizeCase{1000000, Chunks(1000000), 126}));

TEST_F(JobsTest, TrailerOfAbcIsTheStandardCrcAndLength) {
    const std::string source = folder / "abc";
    testing_gzip::WriteAll(source, {'a', 'b', 'c'});
    host.DeflateFile(source);
    const std::vector<std::uint8_t> member = ReadAll(source + ".gz");
    // Streaming the warnings shows why the member came out short when the job reported a failure
    // instead.
    ASSERT_EQ(member.size(), TFakeDeflater::BodyLength(3) + 18) << ::testing::PrintToString(host.warnings);
    const std::vector<std::uint8_t> trailer(member.end() - 8, member.end());
    // The first four bytes are the CRC-32 and the last four the length 3, each least significant
    // byte first, as gzip stores them.
    EXPECT_EQ(trailer, (std::vector<std::uint8_t>{0xC2, 0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00}));
    // The component was told the length it would be given, to plan the file's pieces by.
    EXPECT_EQ(fake->inputLength, 3u);
}

// The folder a component's failure for want of room names is the one the component reports,
// with the job's own name for the source's open folder given back as that folder's path.
TEST_F(JobsTest, FullSpillFolderIsTheOneTheComponentReports) {
    struct TCase {
        const char* name;
        std::function<void(TFakeDeflater&)> arrange;
        // An empty string means the warning must carry no folder phrase at all.
        std::string folder;  // named in the warning; "" for none
    };
    // Three answers from the component about the spill folder: it accepts the source's folder, it
    // refuses with E_OUTOFMEMORY and keeps the one it had, or it cannot say where it is.
    const TCase cases[] = {
        {"TakesTheSourcesFolder", [](TFakeDeflater&) {}, folder.path},
        // A component short of memory keeps the folder it had; no guess at where it went instead.
        {"KeepsAnEarlierFolder",
         [](TFakeDeflater& f) {
             f.spillFolder = "/var/spill";
             f.failures["put_SpillFolder"] = E_OUTOFMEMORY;
         },
         "/var/spill"},
        {"CannotSay", [](TFakeDeflater& f) { f.failures["get_SpillFolder"] = E_UNEXPECTED; }, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        host.warnings.clear();
        // A fresh fake for each case, so failures armed by the previous case do not carry over.
        // Create repoints fake at the new one.
        host.Deflater = TFakeDeflater::Create(&fake);
        c.arrange(*fake);
        // Each case ends on a medium-full Write, the failure whose warning names a folder.
        fake->failures["Write"] = STG_E_MEDIUMFULL;
        const std::string source = folder / "input.bin";
        testing_gzip::WriteAll(source, Pattern(100));
        host.DeflateFile(source);
        ASSERT_EQ(host.warnings.size(), 1u);
        const std::string& warning = host.warnings[0];
        EXPECT_NE(warning.find("圧縮データを一時的に置く空きがありません"), std::string::npos) << warning;
        // The folder may be reached through a descriptor path, but the warning must show a real
        // folder path instead.
        EXPECT_EQ(warning.find("/proc/self/fd/"), std::string::npos) << warning;
        // When no folder is known, the folder phrase is left out entirely.
        if (c.folder.empty())
            EXPECT_EQ(warning.find("フォルダー "), std::string::npos) << warning;
        else
            EXPECT_NE(warning.find("フォルダー " + texts::ShownPath(c.folder) + " に"), std::string::npos) << warning;
        // No earlier output was written here, so nothing may be left behind.
        EXPECT_FALSE(fs::exists(source + ".gz"));
    }
}

// Inputs that cannot be opened: the exact text with its cause, and nothing touched.
struct Unopenable {
    std::string path;
    std::string cause;
};

// The parameter is a factory taking the fixture's folder, so each case builds its own input inside
// this test's folder.
class UnopenableCases : public JobsTest,
                        public ::testing::WithParamInterface<std::function<Unopenable(TempFolder&)>> {};

TEST_P(UnopenableCases, ReportsTheSystemText) {
    // Called per test, after SetUp, so the path lies inside this test's own folder.
    const Unopenable input = GetParam()(folder);
    host.DeflateFile(input.path);
    EXPECT_EQ(host.warnings, std::vector<std::string>{texts::CannotOpen(input.path, input.cause)});
    // An input that fails to open never touches the component.
    EXPECT_TRUE(fake->calls.empty());
    // The label keeps the window's starting text, so the display never switched to this path.
    EXPECT_EQ(host.label, "initial");
    EXPECT_FALSE(fs::exists(input.path + ".gz"));
}

INSTANTIATE_TEST_SUITE_P(Table, UnopenableCases,
                         ::testing::Values(
                             [](TempFolder& f) {
                                 return Unopenable{f / "missing", texts::SystemCause(ENOENT)};
                             },
                             [](TempFolder& f) {
                                 // A missing parent folder also yields ENOENT, with the same
                                 // wording as a missing file.
                                 return Unopenable{f / "no-folder/x", texts::SystemCause(ENOENT)};
                             },
                             [](TempFolder& f) {
                                 fs::create_directory(f / "folder");
                                 return Unopenable{f / "folder", texts::NotARegularFile()};
                             },
                             [](TempFolder& f) {
                                 // A FIFO is not a regular file, so it gets the same text as a
                                 // folder.
                                 mkfifo((f / "fifo").c_str(), 0600);
                                 return Unopenable{f / "fifo", texts::NotARegularFile()};
                             },
                             [](TempFolder& f) {
                                 // A symlink to a character device also counts as not a regular
                                 // file.
                                 fs::create_symlink("/dev/zero", f / "zero");
                                 return Unopenable{f / "zero", texts::NotARegularFile()};
                             },
                             [](TempFolder& f) {
                                 // The length argument keeps the NUL inside the string. A C path
                                 // ends at its first NUL, so the job refuses the name as not a
                                 // path.
                                 return Unopenable{f / std::string("nul\0inside", 10), texts::NotAPath()};
                             }));

TEST_F(JobsTest, OutputTakesTheSourcesPermissionsAndReplacesASymlinkWithoutFollowingIt) {
    const std::string source = folder / "private";
    const std::string victim = folder / "victim";
    testing_gzip::WriteAll(source, Pattern(5000));
    testing_gzip::WriteAll(victim, {'v'});
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write);
    // The output name is a symlink to another file. Replacing the link itself must leave victim's
    // single byte untouched.
    fs::create_symlink(victim, source + ".gz");

    host.DeflateFile(source);

    EXPECT_FALSE(fs::is_symlink(source + ".gz"));
    EXPECT_EQ(ReadAll(victim), std::vector<std::uint8_t>{'v'});
    // Only the permission bits are compared: the output must be owner read and write, like the
    // source.
    EXPECT_EQ(fs::status(source + ".gz").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    struct stat in {
    }, out{};
    stat(source.c_str(), &in);
    stat((source + ".gz").c_str(), &out);
    // Equal modification seconds show that the output is given the source's time.
    EXPECT_EQ(in.st_mtim.tv_sec, out.st_mtim.tv_sec);
}

// Whoever may not read the source may not read its output, ACLs included; and no more may read
// it than the source allows. Permissions do not stop root, so access is tried as nobody.
struct AccessCase {
    const char* name;
    mode_t mode;
    // An ACL entry applied to the source after chmod.
    const char* sourceAcl;         // for setfacl -m, or null
    // A default ACL on the folder, applied after the source exists, so only files made later, the
    // output among them, would inherit it.
    const char* folderDefaultAcl;  // likewise, set after the source was made
};

// Forks so the identity change stays in the child. The child switches group before user, since
// after giving up root it could no longer change group, then tries a read-only open. Exit 3 means
// the switch failed, and, like exit 1, it counts as unreadable.
bool NobodyCanRead(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const int fd = open(path.c_str(), O_RDONLY);
        _exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // True only for a normal exit with status 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class AccessCases : public JobsTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessCases, OutputIsReadableByExactlyThoseWhoCanReadTheSource) {
    const AccessCase& c = GetParam();
    // Changing to uid 65534 and setting ACLs need root. setfacl's presence is probed through the
    // shell.
    if (geteuid() != 0 || std::system("command -v setfacl >/dev/null") != 0) GTEST_SKIP() << "needs root and setfacl";
    // With 0711, others may pass through the folder to the file but not list it, so the file's own
    // bits and ACLs decide access.
    fs::permissions(folder.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string source = folder / "shared.txt";
    testing_gzip::WriteAll(source, Pattern(3000));
    chmod(source.c_str(), c.mode);
    const auto setfacl = [](const std::string& aclEntry, const std::string& path) {
        // The entry and path are wrapped in single quotes for the shell, and success means exit
        // status 0.
        return std::system(("setfacl -m '" + aclEntry + "' '" + path + "'").c_str()) == 0;
    };
    if (c.sourceAcl) {
        ASSERT_TRUE(setfacl(c.sourceAcl, source));
    }
    if (c.folderDefaultAcl) {
        ASSERT_TRUE(setfacl(c.folderDefaultAcl, folder.path));
    }
    // Measured before the job. The output's readability must match it both ways: no less and no
    // more.
    const bool sourceReadable = NobodyCanRead(source);

    host.DeflateFile(source);

    ASSERT_TRUE(host.warnings.empty()) << host.warnings[0];
    EXPECT_EQ(NobodyCanRead(source + ".gz"), sourceReadable);
}

INSTANTIATE_TEST_SUITE_P(Table, AccessCases,
                         ::testing::Values(AccessCase{"NamedUserShutOut", 0644, "u:nobody:---", nullptr},
                                           AccessCase{"NamedUserLetIn", 0600, "u:nobody:r--", nullptr},
                                           AccessCase{"FolderDefaultGivesNoMore", 0640, nullptr, "d:u:nobody:rwx"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The output is made with the source's permission bits, which the umask may narrow: whatever
// it takes away is given back, and nothing is added.
struct ModeCase {
    const char* name;
    mode_t mode;
    mode_t umask;
};

class ModeCases : public JobsTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeCases, OutputHasTheSourcesBitsWhateverTheUmask) {
    const ModeCase& c = GetParam();
    const std::string source = folder / "moded.txt";
    const std::vector<std::uint8_t> data = Pattern(3000);
    testing_gzip::WriteAll(source, data);
    ASSERT_EQ(chmod(source.c_str(), c.mode), 0);
    // umask returns the previous mask, which is restored right after the job so later tests are
    // unaffected.
    const mode_t oldMask = ::umask(c.umask);
    host.DeflateFile(source);
    ::umask(oldMask);

    ASSERT_TRUE(host.warnings.empty()) << host.warnings[0];
    struct stat out {};
    ASSERT_EQ(stat((source + ".gz").c_str(), &out), 0);
    // 07777 keeps the permission, setuid, setgid and sticky bits. For example, 0666 under umask
    // 022 would be created as 0644, yet 0666 is expected.
    EXPECT_EQ(out.st_mode & 07777, c.mode);
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(source + ".gz"), 31), data);
}

INSTANTIATE_TEST_SUITE_P(Table, ModeCases,
                         ::testing::Values(ModeCase{"UmaskLeavesThemWhole", 0644, 022},
                                           ModeCase{"UmaskTakesGroupAndOthersWrite", 0666, 022},
                                           ModeCase{"UmaskTakesAllButTheOwner", 0755, 077},
                                           ModeCase{"NoUmask", 0604, 0},
                                           ModeCase{"NoBitsAtAll", 0000, 022}),
                         [](const auto& info) { return std::string(info.param.name); });

// The output belongs to whoever the source belongs to, whether the new file already did or not.
struct OwnerCase {
    const char* name;
    bool otherUser;
    bool otherGroup;
};

class OwnerCases : public JobsTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(OwnerCases, OutputHasTheSourcesOwnerAndGroup) {
    const OwnerCase& c = GetParam();
    // Giving the source to another user needs root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the source away";
    const std::string source = folder / "owned.txt";
    const std::vector<std::uint8_t> data = Pattern(3000);
    testing_gzip::WriteAll(source, data);
    // 4242 and 4343 are ids other than the test's own. Each flag left false keeps the test's own
    // id.
    ASSERT_EQ(chown(source.c_str(), c.otherUser ? 4242 : geteuid(), c.otherGroup ? 4343 : getegid()), 0);
    struct stat in {};
    ASSERT_EQ(stat(source.c_str(), &in), 0);

    host.DeflateFile(source);

    ASSERT_TRUE(host.warnings.empty()) << host.warnings[0];
    struct stat out {};
    ASSERT_EQ(stat((source + ".gz").c_str(), &out), 0);
    EXPECT_EQ(out.st_uid, in.st_uid);
    EXPECT_EQ(out.st_gid, in.st_gid);
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(source + ".gz"), 31), data);
}

INSTANTIATE_TEST_SUITE_P(Table, OwnerCases,
                         ::testing::Values(OwnerCase{"Ours", false, false}, OwnerCase{"OtherGroup", false, true},
                                           OwnerCase{"OtherUserAndGroup", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The output name becomes a.gz.gz. A source already ending in .gz still gets compressed.
TEST_F(JobsTest, PathAlreadyEndingInGzGetsAnotherSuffix) {
    const std::string source = folder / "a.gz";
    testing_gzip::WriteAll(source, Pattern(10));
    host.DeflateFile(source);
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(source + ".gz"), 31), Pattern(10));
}

TEST_F(JobsTest, TooLongOutputNameIsRefusedNotShortened) {
    // A 254-character name plus .gz makes 257 characters. Creating it is expected to fail with
    // ENAMETOOLONG rather than fall back to a shorter name.
    const std::string source = folder / std::string(254, 'n');
    testing_gzip::WriteAll(source, Pattern(10));
    host.DeflateFile(source);
    EXPECT_EQ(host.warnings,
              std::vector<std::string>{texts::CannotCreate(source + ".gz", texts::SystemCause(ENAMETOOLONG))});
    // Only the source remains: no shortened or temporary file was made.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{std::string(254, 'n')});
}

TEST_F(JobsTest, MissingComponentIsAssertedAndNeverCalled) {
    host.Deflater.Reset();
    const std::string source = folder / "x";
    testing_gzip::WriteAll(source, Pattern(10));
    host.DeflateFile(source);
    // Under the window's starting answer, the assertion is raised once as a question and
    // DeflateFile returns.
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0].first, "_ASSERTE: ");
    // rfind from position 0 is a starts-with test on the assertion text.
    EXPECT_EQ(host.questions[0].second.rfind("intf != 0  ", 0), 0u);

    // Answering Yes turns the failure into an EOleException thrown out of DeflateFile, and still
    // no output appears.
    host.answer = TQuestionAnswer::Yes;
    EXPECT_THROW(host.DeflateFile(source), EOleException);
    EXPECT_FALSE(fs::exists(source + ".gz"));
}

// The drop batch.

TEST_F(JobsTest, BatchRunsEveryItemInOrderAndPutsTheDisplayToRest) {
    std::vector<TDroppedItem> items;
    for (const char* name : {"one", "two", "three"}) {
        testing_gzip::WriteAll(folder / name, Pattern(9000));
        // The flag is true for the local paths and false for the sftp address below, which draws
        // the not-a-local-file warning.
        items.push_back({folder / name, true});
    }
    items.insert(items.begin() + 1, TDroppedItem{"sftp://host/file", false});
    std::vector<std::string> order;
    // Records the label each time it changes, which gives the order the files were worked on. The
    // cancel control must be visible throughout.
    host.onMessages = [&](int) {
        if (order.empty() || order.back() != host.label) order.push_back(host.label);
        EXPECT_TRUE(host.cancelVisible);
    };
    host.Canceled = true;  // a cancel left by the batch before
    TListDrop drop(items);

    host.DropFiles(drop);

    // The remote item between one and two never shows on the label.
    EXPECT_EQ(order, (std::vector<std::string>{folder / "one", folder / "two", folder / "three"}));
    EXPECT_EQ(host.warnings, std::vector<std::string>{texts::CannotOpen("sftp://host/file", texts::NotALocalFile())});
    // The drop is finished once and the display shown once. Every gauge and the label are reset
    // after the batch.
    EXPECT_EQ(drop.finished, 1);
    EXPECT_EQ(host.shown, 1);
    EXPECT_FALSE(host.cancelVisible);
    EXPECT_EQ(host.readPosition, 0);
    EXPECT_EQ(host.writePosition, 0);
    EXPECT_EQ(host.label, "");
    for (const char* name : {"one", "two", "three"})
        EXPECT_TRUE(testing_gzip::SystemGzipAccepts(folder / name + ".gz"));
}

// Two files of one drop in one folder, the folder's path made to name another folder between
// them: the second file is the one the path names at its turn, and its output goes beside it
// there, while the first's went beside the first.
struct FolderSwapCase {
    const char* name;
    // What happens to `dir` (holding a and b) once a is written; `other` holds another b.
    std::function<void(const std::string& dir, const std::string& other)> swap;
    // True when the second output must hold the other folder's b rather than the original b.
    bool secondFromOther;
};

class FolderSwapCases : public JobsTest, public ::testing::WithParamInterface<FolderSwapCase> {};

TEST_P(FolderSwapCases, EachFileIsFoundWhereItsPathPointsAtItsTurn) {
    const FolderSwapCase& c = GetParam();
    const std::string dir = folder / "dir", moved = folder / "moved", other = folder / "other";
    fs::create_directories(dir);
    fs::create_directories(other);
    testing_gzip::WriteAll(dir + "/a", Pattern(3000));
    testing_gzip::WriteAll(dir + "/b", Pattern(4000));
    // Reversed so the other folder's b differs from dir/b in both content and length.
    std::vector<std::uint8_t> otherB = Pattern(5000);
    std::reverse(otherB.begin(), otherB.end());
    testing_gzip::WriteAll(other + "/b", otherB);
    bool swapped = false;
    host.onMessages = [&](int) {
        // Swaps once, while the first file's output is being written, so the second path is
        // resolved only after the swap.
        if (!swapped && host.label == dir + "/a" && host.writePosition > 0) {
            swapped = true;
            c.swap(dir, other);
        }
    };
    TListDrop drop({{dir + "/a", true}, {dir + "/b", true}});

    host.DropFiles(drop);

    ASSERT_TRUE(swapped);
    EXPECT_TRUE(host.warnings.empty()) << host.warnings[0];
    // The first file's output is beside it, wherever its folder went.
    const std::string firstHome = fs::exists(moved) ? moved : dir;
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(firstHome + "/a.gz"), 31), Pattern(3000));
    // dir/b.gz lies beside whatever dir names now: the other b after a swap, the original b when
    // left alone.
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(dir + "/b.gz"), 31), c.secondFromOther ? otherB : Pattern(4000));
    if (c.secondFromOther) {
        EXPECT_FALSE(fs::exists(firstHome + "/b.gz")) << "the folder the path no longer names is left alone";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderSwapCases,
    ::testing::Values(FolderSwapCase{"LeftAlone", [](const std::string&, const std::string&) {}, false},
                      FolderSwapCase{"RenamedAndAnotherPutInItsPlace",
                                     [](const std::string& dir, const std::string& other) {
                                         // The original folder moves to moved, and the other
                                         // folder takes its name.
                                         fs::rename(dir, fs::path(dir).parent_path() / "moved");
                                         fs::rename(other, dir);
                                     },
                                     true},
                      FolderSwapCase{"SymlinkToAnotherPutInItsPlace",
                                     [](const std::string& dir, const std::string& other) {
                                         // The original folder moves to moved, and dir becomes a
                                         // symlink to the other folder.
                                         fs::rename(dir, fs::path(dir).parent_path() / "moved");
                                         fs::create_directory_symlink(other, dir);
                                     },
                                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether any descriptor of this process has `path` open.
bool HeldOpen(const std::string& path) {
    // Each entry is a symlink to whatever that descriptor of this process has open.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The error_code form keeps a descriptor that closed between listing and reading from
        // throwing. A failed read gives an empty path, which matches nothing.
        if (fs::read_symlink(entry.path(), error) == path) return true;
    }
    return false;
}

// Nothing of ours keeps a source's folder open once its file, or its batch, is done: a folder
// held open would keep its file system from being unmounted.
TEST_F(JobsTest, NoFolderIsHeldOpenAfterAFileOrABatch) {
    const std::string dir = folder / "held";
    fs::create_directories(dir);
    testing_gzip::WriteAll(dir + "/a", Pattern(100));
    testing_gzip::WriteAll(dir + "/b", Pattern(200));
    host.DeflateFile(dir + "/a");
    EXPECT_FALSE(HeldOpen(dir)) << "after one file";
    // a is compressed again inside the batch, and b's output confirms the batch ran.
    TListDrop drop({{dir + "/a", true}, {dir + "/b", true}});
    host.DropFiles(drop);
    EXPECT_FALSE(HeldOpen(dir)) << "after a batch";
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(dir + "/b.gz"), 31), Pattern(200));
}

// Small files overlap: the next item's file is already open while this one's output is written,
// and every warning still comes in its item's place, after the outputs of the items before it
// and before those after it.
TEST_F(JobsTest, NextFileIsOpenWhileThisOneIsWrittenAndWarningsKeepTheirPlaces) {
    // Three files of 9000 bytes, then a folder c, a missing name, a remote address and a name
    // never created, placed in the order below.
    for (const char* name : {"a", "b", "d"}) testing_gzip::WriteAll(folder / name, Pattern(9000));
    fs::create_directories(folder / "c");
    const std::vector<TDroppedItem> items = {{folder / "a", true},       {folder / "b", true},
                                             {folder / "missing", true}, {"sftp://host/x", false},
                                             {folder / "c", true},       {folder / "d", true},
                                             {folder / "gone", true}};
    bool nextOpenWhileWritten = false;
    host.onMessages = [&](int) {
        // Sets the flag if, while a's output is being written, some descriptor already holds b.
        if (host.label == folder / "a" && host.writePosition > 0 && HeldOpen(folder / "b")) nextOpenWhileWritten = true;
    };
    // Each warning, with the outputs that stood when it was shown.
    std::vector<std::string> seen;
    // Takes a snapshot of which outputs exist at each warning, so the expected list pins each
    // warning's place in the batch.
    host.onWarning = [&](const std::string& text) {
        std::string outputs;
        for (const char* name : {"a", "b", "d"})
            if (fs::exists(folder / (std::string(name) + ".gz"))) outputs += name;
        seen.push_back(text + " | " + outputs);
    };
    TListDrop drop(items);

    host.DropFiles(drop);

    EXPECT_TRUE(nextOpenWhileWritten) << "the next file was not open while this one's output was written";
    // The three failures after b appear with only a and b done. gone's warning comes after d's
    // output.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        texts::CannotOpen(folder / "missing", texts::SystemCause(ENOENT)) + " | ab",
                        texts::CannotOpen("sftp://host/x", texts::NotALocalFile()) + " | ab",
                        texts::CannotOpen(folder / "c", texts::NotARegularFile()) + " | ab",
                        texts::CannotOpen(folder / "gone", texts::SystemCause(ENOENT)) + " | abd",
                    }));
    for (const char* name : {"a", "b", "d"})
        EXPECT_EQ(testing_gzip::Inflate(ReadAll(folder / (std::string(name) + ".gz")), 31), Pattern(9000));
    // Even the last file's source is closed once the batch returns.
    EXPECT_FALSE(HeldOpen(folder / "d")) << "nothing is held once the batch is over";
}

// The later items are not begun: one that cannot be opened brings no box, so a cancel given
// while every item fails ends the boxes too.
TEST_F(JobsTest, CancelEndsTheWholeBatchAndLaterItemsAreNotBegun) {
    testing_gzip::WriteAll(folder / "first", Pattern(50000));
    testing_gzip::WriteAll(folder / "third", Pattern(10));
    // The cancel lands during first, the 50000-byte file, before missing, the pathless item and
    // third are reached.
    TListDrop drop({{folder / "first", true}, {folder / "missing", true}, {"no path at all", false},
                    {folder / "third", true}});
    CancelOnPass(host, 2);

    host.DropFiles(drop);

    // No output for first and nothing made for third. The two unopenable items draw no warning
    // because they were never begun.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"first", "third"}));
    EXPECT_TRUE(host.warnings.empty());
    EXPECT_EQ(drop.finished, 1);
    EXPECT_TRUE(host.Canceled) << "the flag stays set until the next batch";
}

// A cancel ends a deleting batch, but the files complete before it lose their sources all the same,
// those whose group is still on its way to disk included; the file under way and the later ones
// keep theirs, and no output is made for them.
TEST_F(JobsTest, CancelInADeletingBatchStillRemovesTheSourcesOfTheFilesDoneBeforeIt) {
    constexpr int kFiles = 300, kCanceledAt = 200;  // several groups, the cancel in a later one
    std::vector<TDroppedItem> items;
    for (int i = 0; i < kFiles; ++i) {
        items.push_back({folder / ("f" + std::to_string(i)), true});
        // Sizes from 100 to 399 bytes make each file's content distinct.
        testing_gzip::WriteAll(items.back().text, Pattern(100 + i));
    }
    host.deleteChecked = true;
    const std::string canceledFile = items[kCanceledAt].text;
    // Cancels as soon as the label reaches file 200, while that file is under way.
    host.onMessages = [&](int) {
        if (host.label == canceledFile) host.Canceled = true;
    };
    TListDrop drop(items);

    host.DropFiles(drop);

    EXPECT_TRUE(host.warnings.empty()) << host.warnings.front();
    for (int i = 0; i < kFiles; ++i) {
        const std::string& source = items[i].text;
        if (i < kCanceledAt) {
            EXPECT_FALSE(fs::exists(source)) << source;
            EXPECT_EQ(testing_gzip::Inflate(ReadAll(source + ".gz"), 31), Pattern(100 + i)) << source;
        } else {
            EXPECT_EQ(ReadAll(source), Pattern(100 + i)) << source;
            EXPECT_FALSE(fs::exists(source + ".gz")) << source;
        }
    }
}

TEST_F(JobsTest, SameFileTwiceIsCompressedTwice) {
    testing_gzip::WriteAll(folder / "twice", Pattern(100));
    TListDrop drop({{folder / "twice", true}, {folder / "twice", true}});
    host.DropFiles(drop);
    // A repeated item is not skipped: two Commits, and the output is still valid.
    EXPECT_EQ(std::count(fake->calls.begin(), fake->calls.end(), "Commit"), 2);
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(folder / "twice.gz"), 31), Pattern(100));
}

TEST_F(JobsTest, EmptyDropStillPutsTheDisplayToRest) {
    TListDrop drop({});
    // Even with no items, the drop is finished and the display put to rest.
    host.DropFiles(drop);
    EXPECT_EQ(drop.finished, 1);
    EXPECT_FALSE(host.cancelVisible);
    EXPECT_EQ(host.label, "");
}

// What the batch tells its window of each item's turn, from which the window counts the files
// done and failed and follows the batch's bytes.
class TEventWindow final : public TTestWindow {
public:
    std::vector<std::string> events;   // in order, the removals left out
    std::vector<std::string> removed;  // the removals, which come as their group is due
    // The event count when the last removal arrived. Comparing it with the final count shows that
    // every removal came before the end event.
    std::size_t eventsAtLastRemoval = 0;

protected:
    void BatchEnds() override { events.push_back("end"); }
    void ItemStarts(std::uint32_t index, std::uint32_t count) override {
        events.push_back("item " + std::to_string(index) + "/" + std::to_string(count));
    }
    void SourceStarts(const std::string&, std::uint64_t size) override {
        events.push_back("source " + std::to_string(size));
    }
    void OutputPublished(const std::string& path) override { events.push_back("published " + path); }
    void SourceRemoved(const std::string& path) override {
        removed.push_back(path);
        eventsAtLastRemoval = events.size();
        // The base handling still runs.
        TTestWindow::SourceRemoved(path);
    }
    void ShowWarning(const std::string& text) override {
        events.push_back("warning");
        // The base records the text, which the test counts through window.warnings.
        TTestWindow::ShowWarning(text);
    }
};

struct TurnEventsCase {
    const char* name;
    bool deleteChecked;
    bool cancelInFirst;
    // The "@" is replaced by the temporary folder's path before comparison.
    std::vector<std::string> events;  // with "@" for the folder
    bool removesBoth;
};

// A plain parameterised test, not the fixture, because it needs a TEventWindow in place of the
// fixture's window.
class TurnEventsCases : public ::testing::TestWithParam<TurnEventsCase> {};

TEST_P(TurnEventsCases, EachTurnIsToldOnceWithItsOutcome) {
    const TurnEventsCase& c = GetParam();
    TempFolder folder;
    TEventWindow window;
    // nullptr: no pointer back to the fake is kept here.
    window.Deflater = TFakeDeflater::Create(nullptr);
    testing_gzip::WriteAll(folder / "one", Pattern(9000));
    // An empty second file, reported as source 0.
    testing_gzip::WriteAll(folder / "two", {});
    fs::create_directory(folder / "dir");
    window.deleteChecked = c.deleteChecked;
    if (c.cancelInFirst) CancelOnPass(window, 1);
    TListDrop drop({{folder / "one", true}, {"sftp://host/x", false}, {folder / "dir", true}, {folder / "two", true}});

    window.DropFiles(drop);

    std::vector<std::string> expected;
    for (const std::string& event : c.events) {
        const std::size_t at = event.find('@');
        // Replaces the first @ with the folder path, so @/one becomes the folder path followed by
        // /one.
        expected.push_back(at == std::string::npos ? event : event.substr(0, at) + folder.path + event.substr(at + 1));
    }
    EXPECT_EQ(window.events, expected);
    if (c.removesBoth) {
        EXPECT_EQ(window.removed, (std::vector<std::string>{folder / "one", folder / "two"}));
        EXPECT_LT(window.eventsAtLastRemoval, window.events.size()) << "every removal comes before the end";
    } else {
        EXPECT_TRUE(window.removed.empty());
    }
    // The sftp item and the folder each warn, unless the cancel stopped the drop first.
    EXPECT_EQ(window.warnings.size(), c.cancelInFirst ? 0u : 2u);
    EXPECT_EQ(fs::exists(folder / "one.gz"), !c.cancelInFirst);
    if (!c.cancelInFirst) EXPECT_EQ(testing_gzip::Inflate(ReadAll(folder / "one.gz"), 31), Pattern(9000));
}

// When keeping, each finished file is announced as published. When deleting, its removal stands in
// its place.
INSTANTIATE_TEST_SUITE_P(
    Table, TurnEventsCases,
    ::testing::Values(TurnEventsCase{"Keeping",
                                     false,
                                     false,
                                     {"item 0/4", "source 9000", "published @/one", "item 1/4", "warning", "item 2/4",
                                      "warning", "item 3/4", "source 0", "published @/two", "end"},
                                     false},
                      // A file whose source is to go is done at its removal, never at its publishing.
                      TurnEventsCase{"Deleting",
                                     true,
                                     false,
                                     {"item 0/4", "source 9000", "item 1/4", "warning", "item 2/4", "warning",
                                      "item 3/4", "source 0", "end"},
                                     true},
                      // A cancel ends the drop: the later items are not begun, and what cannot be opened
                      // among them brings no box.
                      TurnEventsCase{"CanceledInTheFirst", false, true, {"item 0/4", "source 9000", "end"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobsTest, FailureEscapingTheBatchStillFinishesTheDrop) {
    // With no component and a Yes answer, the first item throws.
    host.Deflater.Reset();
    host.answer = TQuestionAnswer::Yes;
    testing_gzip::WriteAll(folder / "x", Pattern(10));
    TListDrop drop({{folder / "x", true}, {folder / "x", true}});
    EXPECT_THROW(host.DropFiles(drop), EOleException);
    // The throw still finishes the drop once and hides the cancel control.
    EXPECT_EQ(drop.finished, 1);
    EXPECT_FALSE(host.cancelVisible);
}

// An input of the drop is never replaced by another file's output before its turn.
struct LaterInputCase {
    const char* name;
    std::vector<std::string> order;  // names dropped, in order
    bool notesKept;                  // "notes" is left alone, with a warning naming both
};

class LaterInputCases : public JobsTest, public ::testing::WithParamInterface<LaterInputCase> {};

TEST_P(LaterInputCases, AnArchiveDroppedWithItsSourceIsNeverLost) {
    const LaterInputCase& c = GetParam();
    const std::vector<std::uint8_t> notes = Pattern(700), archive = Pattern(900);
    testing_gzip::WriteAll(folder / "notes", notes);
    // An existing archive whose name is notes's output name, with different content.
    testing_gzip::WriteAll(folder / "notes.gz", archive);
    std::vector<TDroppedItem> items;
    for (const std::string& name : c.order) items.push_back({folder / name, true});
    host.deleteChecked = true;
    TListDrop drop(items);

    host.DropFiles(drop);

    // In every order, the archive is compressed to notes.gz.gz before anything replaces it.
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(folder / "notes.gz.gz"), 31), archive) << "the archive is kept whole";
    if (c.notesKept) {
        ASSERT_EQ(host.warnings.size(), 1u);
        // The warning names the source and the output that is a later input of the drop.
        EXPECT_EQ(host.warnings[0], texts::OutputIsLaterInput(items[0].text, items[0].text + ".gz"));
        EXPECT_EQ(ReadAll(folder / "notes"), notes);
        // notes is kept because its output would replace an item still to come. The ./notes.gz
        // spelling is recognised as that same file.
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"notes", "notes.gz.gz"}));
    } else {
        EXPECT_TRUE(host.warnings.empty()) << host.warnings[0];
        // The archive came first, so notes may then take notes.gz, and both sources go.
        EXPECT_EQ(testing_gzip::Inflate(ReadAll(folder / "notes.gz"), 31), notes);
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"notes.gz", "notes.gz.gz"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LaterInputCases,
                         ::testing::Values(LaterInputCase{"SourceFirst", {"notes", "notes.gz"}, true},
                                           LaterInputCase{"SpelledOtherwise", {"notes", "./notes.gz"}, true},
                                           LaterInputCase{"ArchiveFirst", {"notes.gz", "notes"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same file more than once in one drop, under one spelling or several: no warning, a valid
// output, and with the box checked one compression and its source gone once.
struct RepeatCase {
    const char* name;
    std::vector<std::string> spellings;  // of the one file "report", in the drop's order
    bool deleteChecked;
    long compressions;  // kept sources are done again for each name, as any dropped name is
};

class RepeatCases : public JobsTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RepeatCases, OneOutputAndNoFalseWarning) {
    const RepeatCase& c = GetParam();
    const std::vector<std::uint8_t> data = Pattern(30000);
    fs::create_directory(folder / "docs");
    // link points at docs, giving a third spelling of the same file.
    fs::create_directory_symlink(folder / "docs", folder / "link");
    testing_gzip::WriteAll(folder / "docs/report", data);
    std::vector<TDroppedItem> items;
    for (const std::string& spelling : c.spellings) items.push_back({folder / spelling, true});
    host.deleteChecked = c.deleteChecked;
    TListDrop drop(items);

    host.DropFiles(drop);

    EXPECT_TRUE(host.warnings.empty()) << host.warnings[0];
    EXPECT_EQ(testing_gzip::Inflate(ReadAll(folder / "docs/report.gz"), 31), data);
    EXPECT_EQ(fs::exists(folder / "docs/report"), !c.deleteChecked);
    // Commits count compressions: once when deleting, with no warning for later names whose source
    // is already gone, and once per name when keeping.
    EXPECT_EQ(std::count(fake->calls.begin(), fake->calls.end(), "Commit"), c.compressions);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RepeatCases,
    ::testing::Values(RepeatCase{"ThreeTimesDeleting", {"docs/report", "docs/report", "docs/report"}, true, 1},
                      RepeatCase{"ThreeTimesKeeping", {"docs/report", "docs/report", "docs/report"}, false, 3},
                      RepeatCase{"SpelledOtherwise", {"docs/report", "docs/./report", "link/report"}, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
