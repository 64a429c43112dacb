// What it costs to make a group of freshly published outputs durable, by each way the durability
// step could: every output's fsync then its folder's, one syncfs, and those with each output's
// write-back started as it is published. Run on the file system to be judged, as root or not:
//
//   wemble_sync_costs FOLDER [--files N] [--size BYTES] [--rounds N]
//
// Each round writes N files as the jobs write outputs (a hidden temporary, then its name), makes
// them durable one way and times the whole of it; the ways take turns round by round, so a
// disk's slow moment falls on all of them alike. Prints each way's median and min-max.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kSyncThreads = 4;  // as the durability step spreads its fsyncs

enum class TWay { FsyncEach, StartedThenFsyncEach, Syncfs, StartedThenSyncfs, SyncfsThenFolder, SyncfsThenEachWaited };
const char* NameOf(TWay way) {
    switch (way) {
    case TWay::FsyncEach: return "fsync each output, then the folder";
    case TWay::StartedThenFsyncEach: return "write-back started at publishing, then fsync each + folder";
    case TWay::Syncfs: return "syncfs";
    case TWay::StartedThenSyncfs: return "write-back started at publishing, then syncfs";
    case TWay::SyncfsThenFolder: return "syncfs, then the folder's fsync";
    case TWay::SyncfsThenEachWaited: return "syncfs, then each output's write-back waited for";
    }
    return "";
}

bool Check(int result, const char* what) {
    if (result < 0) std::fprintf(stderr, "wemble_sync_costs: %s: %s\n", what, std::strerror(errno));
    return result >= 0;
}

void InParallel(std::size_t count, const std::vector<int>& fds) {
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        for (std::size_t i = next++; i < count; i = next++) Check(::fsync(fds[i]), "fsync");
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < kSyncThreads && t < count; ++t) helpers.emplace_back(drain);
    drain();
    for (auto& helper : helpers) helper.join();
}

// One group, from the first write to durable; seconds.
double OneGroup(int folder, TWay way, int files, const std::vector<char>& data, int round) {
    const auto start = std::chrono::steady_clock::now();
    const bool started = way == TWay::StartedThenFsyncEach || way == TWay::StartedThenSyncfs;
    std::vector<int> fds;
    for (int i = 0; i < files; ++i) {
        const std::string temporary = ".wemble-cost-" + std::to_string(i);
        const std::string name = "out-" + std::to_string(round) + "-" + std::to_string(i) + ".gz";
        const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (!Check(fd, "create")) std::exit(1);
        if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::exit(1);
        Check(::renameat(folder, temporary.c_str(), folder, name.c_str()), "rename");
        if (started) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        fds.push_back(fd);
    }
    if (way == TWay::Syncfs || way == TWay::StartedThenSyncfs) {
        Check(::syncfs(folder), "syncfs");
    } else if (way == TWay::SyncfsThenFolder) {
        Check(::syncfs(folder), "syncfs");
        Check(::fsync(folder), "fsync of the folder");
    } else if (way == TWay::SyncfsThenEachWaited) {
        Check(::syncfs(folder), "syncfs");
        for (int fd : fds)
            Check(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER),
                  "sync_file_range");
    } else {
        InParallel(fds.size(), fds);
        Check(::fsync(folder), "fsync of the folder");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int fd : fds) ::close(fd);
    return seconds;
}

void Clear(int folder, int files, int round) {
    for (int i = 0; i < files; ++i)
        ::unlinkat(folder, ("out-" + std::to_string(round) + "-" + std::to_string(i) + ".gz").c_str(), 0);
    ::syncfs(folder);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wemble_sync_costs FOLDER [--files N] [--size BYTES] [--rounds N]\n");
        return 2;
    }
    int files = 64, rounds = 7;
    std::size_t size = 12000;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) files = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--size") == 0) size = std::strtoull(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    const int folder = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!Check(folder, argv[1])) return 1;
    std::vector<char> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 2654435761u >> 13);
    const TWay ways[] = {TWay::FsyncEach, TWay::StartedThenFsyncEach, TWay::Syncfs, TWay::StartedThenSyncfs,
                         TWay::SyncfsThenFolder, TWay::SyncfsThenEachWaited};
    std::vector<std::vector<double>> times(std::size(ways));
    Clear(folder, 0, 0);
    for (int round = 0; round < rounds; ++round)
        for (std::size_t w = 0; w < std::size(ways); ++w) {
            times[w].push_back(OneGroup(folder, ways[w], files, data, round));
            Clear(folder, files, round);
        }
    std::printf("%d files of %zu bytes, %d rounds, in %s\n", files, size, rounds, argv[1]);
    for (std::size_t w = 0; w < std::size(ways); ++w) {
        std::vector<double>& t = times[w];
        std::sort(t.begin(), t.end());
        std::printf("  %-60s median %7.2f ms  (%.2f-%.2f)\n", NameOf(ways[w]), 1e3 * t[t.size() / 2], 1e3 * t.front(),
                    1e3 * t.back());
    }
    return 0;
}
