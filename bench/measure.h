// Clocks, child processes and their peak memory, and the taps on this process's fsync and openat.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

constexpr std::int64_t kMiB = 1024 * 1024;
// ctest's "skipped": there is no component module to measure.
constexpr int kSkipCode = 77;
// Set in a child's environment, the fstatfs tap reports FUSE file systems as overlayfs: one the
// jobs also treat as no local disk, but as one whose writers this kernel sees. The jobs then give
// a source on the mount the local disk's last look instead of reading it again, and change
// nothing else; the comparison run that shows what the second read costs.
inline constexpr const char* kWritersSeenVariable = "WEMBLE_BENCH_WRITERS_SEEN";

[[noreturn]] void Die(const std::string& message);
// A line on stderr, where the run's progress goes; stdout holds only the report.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::int64_t NowNs();
std::int64_t ThreadCpuNs();

// What the taps saw since the last reset: the time spent in fsync and syncfs, and in creating unnamed
// temporaries (openat with O_TMPFILE), by this process; and the second reads of sources where
// other writers go unseen, each timed from the start of its first statx with
// AT_STATX_FORCE_SYNC (the name asked before the read) to the end of its second (after it).
// The definitions of fsync, syncfs, openat and statx that take those calls (and of fstatfs, which
// counts nothing: see kWritersSeenVariable) are in measure.cpp, which is linked into the
// executable itself: the jobs' calls bind to them there, ahead of the C library's.
struct TTapCounts {
    std::int64_t syncNs = 0, syncCalls = 0, tempNs = 0, tempCalls = 0;
    std::int64_t secondReadNs = 0, secondReads = 0;
};
void ResetTaps();
TTapCounts Taps();

// A field of /proc/self/status, in kB (VmHWM, VmRSS); -1 when the kernel has no such line.
std::int64_t StatusKb(const char* field);
// The same of another process.
std::int64_t StatusKb(pid_t pid, const char* field);
// Another process's CPU time so far, all its threads, user and system, at the kernel's tick.
std::int64_t ProcessCpuNs(pid_t pid);

struct TProcessResult {
    int status = -1;  // exit code, or -1 when it did not exit normally
    std::int64_t wallNs = 0;
    std::int64_t maxRssKb = 0;
};

// Variables set (or replaced) in a child's environment.
using TEnvironment = std::vector<std::pair<std::string, std::string>>;

struct TSpawn {
    std::vector<std::string> args;
    std::string stdoutPath;  // "" keeps ours
    std::string stderrPath;  // "" keeps ours
    TEnvironment environment;
    std::vector<std::string> unset;  // variables of ours the child does not get
};

// Runs a program to its end, timed from spawn to reaped; the peak memory is the kernel's count
// for that process alone.
TProcessResult Run(const TSpawn& spawn);
TProcessResult Run(const std::vector<std::string>& args, const std::string& stdoutPath = "");
// Starts a program and leaves it running; the caller reaps it.
pid_t Start(const TSpawn& spawn);

bool OnPath(const std::string& tool);
// Room left for an unprivileged user in the file system holding `folder`.
std::uint64_t FreeBytes(const std::string& folder);

std::int64_t Median(std::vector<std::int64_t> values);
double MedianD(std::vector<double> values);

// The key=value words of the line that starts with `tag` in a child's output.
std::map<std::string, std::int64_t> ParseResult(const std::string& file, const std::string& tag);

}  // namespace bench
