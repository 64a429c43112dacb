// A source whose file system stops answering mid-read (its FUSE daemon stopped with SIGSTOP):
// the window keeps answering, Cancel ends the file without an output, the source stays, and once
// the server answers again nothing of ours holds the mount.
#include "support/gzip_check.h"
#include "support/real_window.h"
#include "support/sample_text.h"
#include "support/shared_folder.h"
#include "support/stopped_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using testing_gzip::ReadAll;

namespace {

// Far more than the reader's ring and the kernel's read-ahead hold, so the read meets the stop.
constexpr std::size_t kSource = 48 << 20;

// Our descriptors open on the mount, from /proc/self/fd.
int DescriptorsOn(const std::string& mount) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.string().rfind(mount + "/", 0) == 0) ++count;
    }
    return count;
}

class StoppedServer : public ::testing::TestWithParam<TShare> {
protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }
};

TEST_P(StoppedServer, CancelEndsTheFileAndTheWindowAnswers) {
    TSharedFolder share(GetParam());
    if (!share.WhyNot().empty()) GTEST_SKIP() << TSharedFolder::Name(GetParam()) << ": " << share.WhyNot();
    const pid_t server = share.ServerProcess();
    ASSERT_GT(server, 0) << "the FUSE daemon was not found";

    const std::string source = share.Path() + "/dump.log", served = share.BackingPath() + "/dump.log";
    const std::string next = share.Path() + "/next.log";
    const std::vector<std::uint8_t> data = SampleText(kSource, 5);
    testing_gzip::WriteAll(served, data);
    const std::vector<std::uint8_t> nextData = SampleText(300 * 1000, 6);
    testing_gzip::WriteAll(share.BackingPath() + "/next.log", nextData);

    TStoppedServer stopped(server);
    {
        TRealWindow window;
        TTestWindow& host = window.host;
        host.deleteChecked = true;
        // Stopped once the reading is under way; then the passes go on while nothing is read, and
        // after many of them the user clicks Cancel.
        int stoppedAtPass = 0, positionAtStop = 0, passesWhileStopped = 0;
        bool stillStoppedAtCancel = false;
        host.onMessages = [&](int pass) {
            if (stoppedAtPass == 0 && host.readPosition > 0) {
                ASSERT_TRUE(stopped.Stop());
                stoppedAtPass = pass;
                positionAtStop = host.readPosition;
                return;
            }
            if (stoppedAtPass == 0 || host.Canceled) return;
            // The chunks the ring held are taken first; the passes that follow move nothing.
            if (host.readPosition != positionAtStop) {
                positionAtStop = host.readPosition;
                return;
            }
            if (++passesWhileStopped == 50) {
                stillStoppedAtCancel = stopped.Stopped();
                host.Canceled = true;
            }
        };
        host.DeflateFile(source);
        const bool returnedWhileStopped = stopped.Stopped();
        stopped.Resume();

        EXPECT_GT(stoppedAtPass, 0) << "the reading never began";
        EXPECT_TRUE(stillStoppedAtCancel) << "the window stopped answering while the server was stopped";
        EXPECT_FALSE(stopped.TimedOut()) << "the file never ended while the server was stopped";
        EXPECT_TRUE(returnedWhileStopped) << "Cancel did not end the file while the server was stopped";
        EXPECT_TRUE(host.warnings.empty()) << ::testing::PrintToString(host.warnings);
        EXPECT_FALSE(fs::exists(served + ".gz"));
        EXPECT_TRUE(ReadAll(served) == data) << "the source stays as it was";

        // The read left to its thread returns now the server answers, and the thread lets the
        // file go: nothing of ours stays on the mount.
        int left = DescriptorsOn(share.Path());
        for (int i = 0; i < 3000 && left != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            left = DescriptorsOn(share.Path());
        }
        EXPECT_EQ(left, 0) << "descriptors still open on the mount";

        // The next file reads as any does.
        host.Canceled = false;
        host.deleteChecked = false;
        host.onMessages = nullptr;
        host.DeflateFile(next);
        EXPECT_TRUE(host.warnings.empty()) << ::testing::PrintToString(host.warnings);
        EXPECT_TRUE(testing_gzip::Inflate(ReadAll(share.BackingPath() + "/next.log.gz"), 31) == nextData);
    }
    for (const auto& entry : fs::directory_iterator(share.BackingPath()))
        EXPECT_NE(entry.path().filename().string().rfind(".wemble-", 0), 0u) << "left behind: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Table, StoppedServer, ::testing::Values(TShare::Bindfs, TShare::Sshfs),
                         [](const auto& info) { return std::string(TSharedFolder::Name(info.param)); });

}  // namespace
