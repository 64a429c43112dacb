// Holding a run to some of the machine's processors: the benchmark itself, so every child inherits the same set.
#include "affinity.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace bench {

// Counts the processors in this thread's affinity mask; when that call fails or the mask is empty,
// falls back to the online count, never below 1.
long UsableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) return CPU_COUNT(&allowed);
    return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
}

std::vector<int> StartingProcessors() {
    std::vector<int> processors;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &allowed)) processors.push_back(i);
    // Without an affinity mask, numbers the online processors from 0, so 4 online gives 0,1,2,3.
    if (processors.empty())
        for (long i = 0; i < std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)); ++i)
            processors.push_back(static_cast<int>(i));
    return processors;
}

std::vector<int> ResolveCounts(const std::vector<std::string>& asked, std::size_t allowed, std::string& whyNot) {
    std::vector<int> counts;
    for (const std::string& word : asked) {
        char* end = nullptr;
        // For "all", `end` stays null, but the check below never reads it because `word != "all"`
        // is false first.
        const long n = word == "all" ? static_cast<long>(allowed) : std::strtol(word.c_str(), &end, 10);
        // strtol leaves `end` on the first character it could not read, so "3x" and "" are
        // refused, as are 0 and negatives.
        if (word != "all" && (word.empty() || *end != '\0' || n < 1)) {
            whyNot = "--cpus takes counts of processors and \"all\", not " + word;
            return {};
        }
        // Counts above `allowed` are clamped: with 4 allowed, "8" and "all" both give 4, and the
        // dedupe below keeps one.
        counts.push_back(static_cast<int>(std::min<long>(n, static_cast<long>(allowed))));
    }
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

bool HoldTo(const std::vector<int>& processors) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int p : processors) CPU_SET(p, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

std::string ProcessorList(const std::vector<int>& processors) {
    std::string text;
    for (std::size_t i = 0; i < processors.size();) {
        std::size_t j = i;
        while (j + 1 < processors.size() && processors[j + 1] == processors[j] + 1) ++j;
        if (!text.empty()) text += ',';
        text += std::to_string(processors[i]);
        if (j > i) text += "-" + std::to_string(processors[j]);
        i = j + 1;
    }
    return text;
}

std::string ProcessorsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string key = "Cpus_allowed_list:";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) {
            const std::size_t at = line.find_first_not_of(" \t", key.size());
            return at == std::string::npos ? std::string() : line.substr(at);
        }
    // Also empty when the status file cannot be opened.
    return {};
}

}  // namespace bench
