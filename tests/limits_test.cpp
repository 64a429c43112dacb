// A drop under tight limits of the process, run in a child as `ulimit` would leave it: too few
// descriptors for the usual groups of sources to be deleted, or an address space capped close to
// what the program maps already. Every file completes, or has a warning naming it; the child
// never dies.
#include "support/gzip_check.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TRun {
    int status = -1;  // as waitpid gives it
    std::string warnings;
};

// Runs the batch runner on `files` in a child whose open-file limit, soft and hard, is `files`
// (0: as it is), with `extra` arguments before the files.
TRun RunBatch(const std::vector<std::string>& files, rlim_t descriptors, const std::vector<std::string>& extra,
              const std::string& errors) {
    std::vector<std::string> args = {BATCH_RUNNER, "--delete"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (descriptors != 0) {
            const rlimit limit{descriptors, descriptors};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
        }
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen(errors.c_str(), "w", stderr)) ::_exit(3);
        ::execv(argv[0], argv.data());
        ::_exit(3);
    }
    TRun run;
    ::waitpid(child, &run.status, 0);
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    run.warnings = text.str();
    return run;
}

std::vector<std::uint8_t> Content(int i, std::size_t size) {
    std::vector<std::uint8_t> data;
    while (data.size() < size) {
        const std::string line = "file " + std::to_string(i) + " line " + std::to_string(data.size() % 977) + "\n";
        data.insert(data.end(), line.begin(), line.end());
    }
    data.resize(size);
    return data;
}

// Whether the file's source was replaced by its sound output.
bool Completed(const std::string& source, const std::vector<std::uint8_t>& content) {
    if (fs::exists(source) || !fs::exists(source + ".gz")) return false;
    return testing_gzip::Inflate(testing_gzip::ReadAll(source + ".gz"), 31) == content;
}

TEST(Limits, DeletingDropOfSmallFilesCompletesUnderFewDescriptors) {
    for (const rlim_t descriptors : {rlim_t{32}, rlim_t{64}}) {
        SCOPED_TRACE("open-file limit " + std::to_string(descriptors));
        TempFolder temp;
        std::vector<std::string> files;
        std::vector<std::vector<std::uint8_t>> contents;
        for (int i = 0; i < 300; ++i) {
            files.push_back(temp / ("f" + std::to_string(i) + ".txt"));
            contents.push_back(Content(i, 40 + static_cast<std::size_t>(i) * 7));
            testing_gzip::WriteAll(files.back(), contents.back());
        }
        const TRun run = RunBatch(files, descriptors, {}, temp.path + ".errors");
        fs::remove(temp.path + ".errors");
        ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.warnings.substr(0, 2000);
        int done = 0;
        for (std::size_t i = 0; i < files.size(); ++i) done += Completed(files[i], contents[i]);
        EXPECT_EQ(done, 300) << run.warnings.substr(0, 2000);
    }
}

TEST(Limits, CappedAddressSpaceCompletesOrWarnsForEachFile) {
#ifdef WEMBLE_SANITIZED
    // A sanitizer's shadow memory is address space of its own, far beyond any such cap.
    GTEST_SKIP() << "the address space cannot be capped under a sanitizer";
#endif
    // MiB of address space left once the component is loaded: less than its usual buffers, or
    // than a worker thread's stack, and a little more.
    for (const int left : {1, 2, 3, 6, 12, 24}) {
        SCOPED_TRACE("address space left " + std::to_string(left) + " MiB");
        TempFolder temp;
        std::vector<std::string> files;
        std::vector<std::vector<std::uint8_t>> contents;
        // Small files, and some large enough for several of the component's pieces.
        for (int i = 0; i < 12; ++i) {
            files.push_back(temp / ("f" + std::to_string(i) + ".txt"));
            contents.push_back(Content(i, i % 4 == 3 ? (3u << 20) + 17 : 100 + static_cast<std::size_t>(i)));
            testing_gzip::WriteAll(files.back(), contents.back());
        }
        const TRun run = RunBatch(files, 0, {"--address-space-left", std::to_string(left)}, temp.path + ".errors");
        fs::remove(temp.path + ".errors");
        ASSERT_TRUE(WIFEXITED(run.status)) << "the batch died: " << run.status;
        EXPECT_NE(WEXITSTATUS(run.status), 2);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const bool done = Completed(files[i], contents[i]);
            const bool warned = run.warnings.find(files[i] + " ") != std::string::npos ||
                                run.warnings.find(files[i] + ".gz ") != std::string::npos;
            EXPECT_TRUE(done || (warned && fs::exists(files[i]))) << files[i] << "\n" << run.warnings.substr(0, 2000);
        }
    }
}

}  // namespace
