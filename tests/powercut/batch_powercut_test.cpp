// A deleting batch on powercut_fs, the power cut at moments spread over it: whatever the moment, no
// byte of a source is lost, and jobs with a part of their durability step taken away are caught.
//
// Needs root, /dev/fuse and fusermount3; without them it reports 77.
#include "powercut/fuse_ready.h"
#include "support/gzip_check.h"
#include "support/temp_folder.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing_gzip::ReadAll;

namespace {

constexpr int kFiles = 160;
constexpr int kCuts = 18;  // besides the cut after the last operation

using Sources = std::map<std::string, std::vector<std::uint8_t>>;

// Mostly small files, a few of several chunks and a few long enough to be synced on their own.
Sources MakeSources() {
    std::mt19937 random(20261217);
    static const char* const kWords[] = {"drop ", "file ", "gzip ", "member ", "power ", "cut\n", "sync "};
    Sources sources;
    for (int i = 0; i < kFiles; ++i) {
        const std::size_t size = i % 80 == 7 ? (9u << 20) : i % 10 == 3 ? 40000 + random() % 60000 : random() % 3000;
        std::vector<std::uint8_t> data;
        while (data.size() < size) {
            const char* word = kWords[random() % 7];
            data.insert(data.end(), word, word + std::strlen(word));
        }
        data.resize(size);
        char name[16];
        std::snprintf(name, sizeof name, "f%03d", i);
        sources[name] = std::move(data);
    }
    return sources;
}

struct BatchRun {
    int status = -1;
    std::uint64_t ops = 0;
    // Whether the power went while the batch still ran: a batch may take a few operations more or
    // fewer from run to run (its groups go by age too), so a cut at the first run's count may
    // still fall inside it.
    bool cutDuringRun = false;
    std::set<std::string> removed;  // as the runner reported them
};

// One batch over every source in `backing`, through powercut-run; `cutAfter` empty: no cut at all;
// `fault`, when given, the part of the durability step the test's shim takes away from the runner.
BatchRun RunBatch(const TempFolder& scratch, std::optional<std::uint64_t> cutAfter, const char* fault) {
    const std::string backing = scratch / "backing", report = scratch / "report", out = scratch / "out";
    std::vector<std::string> args = {POWERCUT_RUN, "--fs", POWERCUT_FS, "--timeout", "60", "--report", report};
    if (cutAfter)
        args.insert(args.end(), {"--cut-after", std::to_string(*cutAfter)});
    else
        args.push_back("--no-cut");
    args.insert(args.end(), {backing, "--"});
    if (fault)
        args.insert(args.end(), {"env", std::string("LD_PRELOAD=") + DURABILITY_FAULT_PRELOAD,
                                 std::string("WEMBLE_POWERCUT_FAULT=") + fault});
    args.insert(args.end(), {BATCH_RUNNER, "--delete"});
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d", i);
        args.push_back(name);
    }
    std::vector<char*> argv = powercut::ArgvOf(args);

    BatchRun run;
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd < 0 || quiet < 0 || ::dup2(fd, 1) < 0 || ::dup2(quiet, 2) < 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int wstatus = 0;
    if (child < 0 || ::waitpid(child, &wstatus, 0) != child) return run;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    std::string line;
    int cut = 0;
    if (std::ifstream in(report); std::getline(in, line)) std::sscanf(line.c_str(), "ops=%lu cut=%d", &run.ops, &cut);
    run.cutDuringRun = cut != 0;
    for (std::ifstream in(out); std::getline(in, line);)
        if (line.rfind("removed ", 0) == 0) run.removed.insert(fs::path(line.substr(8)).filename().string());
    return run;
}

void Prepare(const TempFolder& scratch, const Sources& sources) {
    fs::create_directory(scratch / "backing");
    for (const auto& [name, data] : sources) testing_gzip::WriteAll(scratch / ("backing/" + name), data);
}

// What the cut left, judged: every source intact, or its complete output standing in its place;
// no partial member under an output's name; every source the program removed backed by its
// complete output; after a batch that ran to its end, every output durable (a removal made
// after the group's folder sync may itself be undone, which brings back a source, never loses one). Empty: all holds.
std::string Judge(const TempFolder& scratch, const Sources& sources, const BatchRun& run, bool ranToTheEnd) {
    const std::string backing = scratch / "backing";
    std::ostringstream problems;
    std::set<std::string> expected;
    for (const auto& [name, data] : sources) {
        expected.insert(name);
        expected.insert(name + ".gz");
        const fs::path source = fs::path(backing) / name, output = fs::path(backing) / (name + ".gz");
        const bool sourceThere = fs::exists(source), outputThere = fs::exists(output);
        if (sourceThere && ReadAll(source) != data) problems << name << " changed; ";
        const bool outputHolds = outputThere && testing_gzip::Inflate(ReadAll(output), 31) == data;
        if (outputThere && !outputHolds) problems << name << ".gz is not a complete member of its source; ";
        if (!sourceThere && !outputHolds) problems << name << " lost; ";
        if (run.removed.count(name) && !outputHolds) problems << name << " removed without a durable output; ";
        if (ranToTheEnd && !outputHolds) problems << name << ".gz not durable after the batch; ";
    }
    for (const auto& entry : fs::directory_iterator(backing)) {
        const std::string name = entry.path().filename().string();
        // A hidden temporary of the run is no real name; the next run in the folder sweeps it.
        if (!expected.count(name) && name.rfind(".wemble-", 0) != 0) problems << "unexpected " << name << "; ";
    }
    return problems.str();
}

// The total count of operations, from a run without a cut; its result is judged too.
std::uint64_t Total(const Sources& sources) {
    TempFolder scratch;
    Prepare(scratch, sources);
    const BatchRun run = RunBatch(scratch, std::nullopt, nullptr);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Judge(scratch, sources, run, true), "");
    EXPECT_EQ(run.removed.size(), sources.size());
    return run.ops;
}

// The moments: spread evenly over the batch, the last one after its last operation.
std::vector<std::uint64_t> Moments(std::uint64_t total) {
    std::vector<std::uint64_t> moments;
    for (int i = 0; i < kCuts; ++i) moments.push_back(total * (2 * i + 1) / (2 * kCuts));
    moments.push_back(total);
    return moments;
}

TEST(DeletingBatch, NoCutLosesASourceOrLeavesAPartialOutput) {
    const Sources sources = MakeSources();
    const std::uint64_t total = Total(sources);
    ASSERT_GT(total, static_cast<std::uint64_t>(kFiles));
    for (const std::uint64_t n : Moments(total)) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(total));
        TempFolder scratch;
        Prepare(scratch, sources);
        const BatchRun run = RunBatch(scratch, n, nullptr);
        ASSERT_NE(run.status, 125) << "the file system itself failed";
        EXPECT_EQ(Judge(scratch, sources, run, !run.cutDuringRun), "");
    }
}

// Each fault must be seen at one of the same moments, or the test above proves nothing of it.
class FaultyJobs : public ::testing::TestWithParam<const char*> {};

TEST_P(FaultyJobs, AreCaught) {
    const Sources sources = MakeSources();
    std::uint64_t total = 0;
    {
        TempFolder scratch;
        Prepare(scratch, sources);
        total = RunBatch(scratch, std::nullopt, GetParam()).ops;
    }
    ASSERT_GT(total, static_cast<std::uint64_t>(kFiles));
    std::string caught;
    for (const std::uint64_t n : Moments(total)) {
        TempFolder scratch;
        Prepare(scratch, sources);
        const BatchRun run = RunBatch(scratch, n, GetParam());
        ASSERT_NE(run.status, 125) << "the file system itself failed";
        caught = Judge(scratch, sources, run, n == total);
        if (!caught.empty()) break;
    }
    EXPECT_NE(caught, "") << "no cut showed the fault " << GetParam();
    std::printf("%s: %.200s\n", GetParam(), caught.c_str());
}

INSTANTIATE_TEST_SUITE_P(TakenAway, FaultyJobs, ::testing::Values("no-output-sync", "no-folder-sync", "delete-before-sync"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace

int main(int argc, char** argv) {
    const char* missing = powercut::MissingForFuse();
    if (missing) {
        std::printf("skipped: powercut_fs needs %s\n", missing);
        return 77;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
