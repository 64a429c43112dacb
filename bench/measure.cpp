// Clocks, child processes, peak memory, and the fsync, openat and fstatfs taps that must live in the executable.
#include "measure.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

std::atomic<std::int64_t> gSyncNs{0};
std::atomic<std::int64_t> gSyncCalls{0};
std::atomic<std::int64_t> gTempNs{0};
std::atomic<std::int64_t> gTempCalls{0};
std::atomic<std::int64_t> gSecondReadNs{0};
std::atomic<std::int64_t> gSecondReads{0};
// The start of the second read under way on this thread, between its two statx calls; 0 when none is.
thread_local std::int64_t tSecondReadStart = 0;

}  // namespace

// These two stand in front of the C library's for the whole process, the jobs' calls included;
// in a shared library they would not, so this file is compiled into the benchmark itself.
extern "C" int openat(int folder, const char* path, int flags, ...) {
    using TOpenat = int (*)(int, const char*, int, ...);
    static const TOpenat real = reinterpret_cast<TOpenat>(dlsym(RTLD_NEXT, "openat"));
    mode_t mode = 0;
    const bool temporary = (flags & O_TMPFILE) == O_TMPFILE;
    if ((flags & O_CREAT) || temporary) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (!temporary) return real(folder, path, flags, mode);
    const std::int64_t start = bench::NowNs();
    const int result = real(folder, path, flags, mode);
    gTempNs += bench::NowNs() - start;
    ++gTempCalls;
    return result;
}

extern "C" int fsync(int fd) {
    using TFsync = int (*)(int);
    static const TFsync real = reinterpret_cast<TFsync>(dlsym(RTLD_NEXT, "fsync"));
    const std::int64_t start = bench::NowNs();
    const int result = real(fd);
    gSyncNs += bench::NowNs() - start;
    ++gSyncCalls;
    return result;
}

// A file system's sync, which the jobs make in place of each output's where it makes all durable,
// counts as the syncs do.
extern "C" int syncfs(int fd) {
    using TSyncfs = int (*)(int);
    static const TSyncfs real = reinterpret_cast<TSyncfs>(dlsym(RTLD_NEXT, "syncfs"));
    const std::int64_t start = bench::NowNs();
    const int result = real(fd);
    gSyncNs += bench::NowNs() - start;
    ++gSyncCalls;
    return result;
}

// Only for the comparison run of a deleting drop through a FUSE mount (kWritersSeenVariable):
// the jobs ask a source's and a folder's file system by fstatfs alone, so this is the one
// place where what they are told can change, and the product keeps no switch of its own.
extern "C" int fstatfs(int fd, struct statfs* where) {
    using TFstatfs = int (*)(int, struct statfs*);
    static const TFstatfs real = reinterpret_cast<TFstatfs>(dlsym(RTLD_NEXT, "fstatfs"));
    static const bool writersSeen = std::getenv(bench::kWritersSeenVariable) != nullptr;
    const int result = real(fd, where);
    constexpr long kFuse = 0x65735546, kOverlay = 0x794C7630;
    if (result == 0 && writersSeen && where->f_type == kFuse) where->f_type = kOverlay;
    return result;
}

// The jobs ask a name with AT_STATX_FORCE_SYNC only around the second read of a source, once
// before it and once after; a look that stops early (a changed file) makes no second call,
// which no benchmark run has.
extern "C" int statx(int folder, const char* path, int flags, unsigned mask, struct statx* out) {
    using TStatx = int (*)(int, const char*, int, unsigned, struct statx*);
    static const TStatx real = reinterpret_cast<TStatx>(dlsym(RTLD_NEXT, "statx"));
    if ((flags & AT_STATX_SYNC_TYPE) != AT_STATX_FORCE_SYNC) return real(folder, path, flags, mask, out);
    if (tSecondReadStart == 0) {
        tSecondReadStart = bench::NowNs();
        return real(folder, path, flags, mask, out);
    }
    const int result = real(folder, path, flags, mask, out);
    gSecondReadNs += bench::NowNs() - tSecondReadStart;
    ++gSecondReads;
    tSecondReadStart = 0;
    return result;
}

namespace bench {

void Die(const std::string& message) {
    std::fprintf(stderr, "wemble_bench: %s\n", message.c_str());
    std::exit(1);
}

void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("wemble_bench: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void ResetTaps() {
    gSyncNs = 0;
    gSyncCalls = 0;
    gTempNs = 0;
    gTempCalls = 0;
    gSecondReadNs = 0;
    gSecondReads = 0;
}

TTapCounts Taps() {
    return {gSyncNs.load(),    gSyncCalls.load(),    gTempNs.load(),
            gTempCalls.load(), gSecondReadNs.load(), gSecondReads.load()};
}

std::int64_t StatusKb(const char* field) { return StatusKb(0, field); }

std::int64_t StatusKb(pid_t pid, const char* field) {
    std::ifstream status(pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::strtoll(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

std::int64_t ProcessCpuNs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The command's name may hold spaces and parentheses; the fields after it do not.
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos) return -1;
    std::stringstream fields(line.substr(end + 2));
    std::string field;
    std::int64_t user = 0, system = 0;
    // utime and stime are the 14th and 15th fields; the state, the 3rd, is the first after the name.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::strtoll(field.c_str(), nullptr, 10);
        if (i == 15) system = std::strtoll(field.c_str(), nullptr, 10);
    }
    return (user + system) * 1000000000 / sysconf(_SC_CLK_TCK);
}

namespace {

// The parent's environment with the spawn's variables put in and taken out.
std::vector<std::string> ChildEnvironment(const TEnvironment& changes, const std::vector<std::string>& unset) {
    std::vector<std::string> result;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        const bool replaced =
            std::any_of(changes.begin(), changes.end(), [&](const auto& change) { return change.first == name; }) ||
            std::find(unset.begin(), unset.end(), name) != unset.end();
        if (!replaced) result.push_back(entry);
    }
    for (const auto& [name, value] : changes) result.push_back(name + "=" + value);
    return result;
}

pid_t SpawnChild(const TSpawn& spawn) {
    std::vector<char*> argv;
    for (const std::string& a : spawn.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> environment = ChildEnvironment(spawn.environment, spawn.unset);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!spawn.stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, spawn.stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!spawn.stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, spawn.stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) Die("cannot start " + spawn.args[0] + ": " + std::strerror(failed));
    return pid;
}

}  // namespace

TProcessResult Run(const TSpawn& spawn) {
    TProcessResult result;
    const std::int64_t start = NowNs();
    const pid_t pid = SpawnChild(spawn);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) Die("wait4 failed");
    result.wallNs = NowNs() - start;
    result.maxRssKb = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TProcessResult Run(const std::vector<std::string>& args, const std::string& stdoutPath) {
    return Run(TSpawn{args, stdoutPath, "", {}, {}});
}

pid_t Start(const TSpawn& spawn) { return SpawnChild(spawn); }

bool OnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

std::uint64_t FreeBytes(const std::string& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::int64_t Median(std::vector<std::int64_t> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MedianD(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::map<std::string, std::int64_t> ParseResult(const std::string& file, const std::string& tag) {
    std::ifstream in(file);
    std::map<std::string, std::int64_t> values;
    const std::string prefix = tag + " ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::stringstream words(line.substr(prefix.size()));
        for (std::string word; words >> word;) {
            const auto eq = word.find('=');
            if (eq != std::string::npos) values[word.substr(0, eq)] = std::strtoll(word.c_str() + eq + 1, nullptr, 10);
        }
    }
    return values;
}

}  // namespace bench
