// SIGKILL at random moments of a batch that deletes its sources: every source is intact unless a
// complete output took its place, and every output is the earlier file or a complete member.
#include "support/gzip_check.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using testing_gzip::ReadAll;

namespace {

// Compressible but not trivial: words drawn from a small vocabulary.
std::vector<std::uint8_t> Text(std::size_t n, std::mt19937& random) {
    static const char* const kWords[] = {"drop ", "file ", "gzip ", "member ", "window ", "tyre\n", "deflate "};
    std::vector<std::uint8_t> data;
    while (data.size() < n) {
        const char* word = kWords[random() % 7];
        data.insert(data.end(), word, word + std::strlen(word));
    }
    data.resize(n);
    return data;
}

TEST(Kill, NoSourceIsLostAndNoOutputIsPartial) {
    const std::string runner = fs::path(BATCH_RUNNER).string();
    std::mt19937 random(20261216);
    const std::vector<std::uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    int completed = 0, deleted = 0;
    // Kill moments spread over the time a whole batch takes on this build (sanitizers slow it
    // down many times); the first round runs to its end to measure that time. Every other round
    // is killed instead right after the runner names its first, second or third removal: on a
    // loaded machine a batch may take much longer than the measuring round did, and its removals,
    // which come last, would then never be reached by a moment drawn from that time alone.
    std::chrono::milliseconds batchTime{0};

    for (int round = 0; round <= 30; ++round) {
        const TempFolder temp;
        const std::string& folder = temp.path;
        std::vector<std::string> names;
        std::vector<std::vector<std::uint8_t>> contents;
        for (int i = 0; i < 4; ++i) {
            names.push_back(folder + "/file" + std::to_string(i));
            contents.push_back(Text(random() % (6 << 20), random));
            testing_gzip::WriteAll(names.back(), contents.back());
            if (i % 2 == 0) testing_gzip::WriteAll(names.back() + ".gz", earlier);
        }

        // The runner names each removal on its standard output as it happens.
        int announced[2];
        ASSERT_EQ(pipe(announced), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(announced[1], STDOUT_FILENO);
            close(announced[0]);
            close(announced[1]);
            std::vector<char*> args = {const_cast<char*>(runner.c_str()), const_cast<char*>("--delete")};
            for (auto& name : names) args.push_back(name.data());
            args.push_back(nullptr);
            execv(runner.c_str(), args.data());
            _exit(127);
        }
        close(announced[1]);
        FILE* const removals = fdopen(announced[0], "r");
        ASSERT_NE(removals, nullptr);
        const auto started = std::chrono::steady_clock::now();
        if (round > 0 && round % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % (batchTime.count() * 11 / 10 + 1)));
            kill(child, SIGKILL);
        } else if (round > 0) {
            // Killed between two removals: reads the runner's lines until the chosen one.
            const long removalsBefore = 1 + static_cast<long>(random() % 3);
            char* line = nullptr;
            std::size_t capacity = 0;
            long seen = 0;
            while (seen < removalsBefore && getline(&line, &capacity, removals) > 0)
                if (std::strncmp(line, "removed ", 8) == 0) ++seen;
            std::free(line);
            kill(child, SIGKILL);
        }
        int status = 0;
        waitpid(child, &status, 0);
        std::fclose(removals);
        if (round == 0) {
            batchTime =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            ASSERT_TRUE(WIFEXITED(status)) << "the measuring round must run to its end";
        }
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the runner itself failed";
        }

        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& gz = names[i] + ".gz";
            const bool sourceThere = fs::exists(names[i]);
            if (sourceThere) {
                EXPECT_EQ(ReadAll(names[i]), contents[i]) << names[i];
            }
            if (fs::exists(gz)) {
                const std::vector<std::uint8_t> output = ReadAll(gz);
                if (output != earlier) {
                    EXPECT_EQ(testing_gzip::Inflate(output, 31), contents[i]) << gz << " is partial";
                    ++completed;
                }
            } else {
                EXPECT_TRUE(sourceThere) << names[i] << " is gone without an output";
                EXPECT_NE(i % 2, 0u) << "the earlier " << gz << " is gone";
            }
            if (!sourceThere) {
                ++deleted;
                ASSERT_TRUE(fs::exists(gz));
            }
        }
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".wemble-", 0) == 0) {  // only in the instant between its link and its rename
                EXPECT_TRUE(testing_gzip::Inflate(ReadAll(entry.path()), 31).has_value()) << name << " is partial";
            }
        }
        if (round == 0) completed = deleted = 0;  // the measuring round proves nothing about kills
    }
    // The seed's kill moments must reach both sides of the deletion for the test to mean something.
    EXPECT_GT(completed, 0);
    EXPECT_GT(deleted, 0);
}

}  // namespace
