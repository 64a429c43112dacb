// The processors a run may use: the set it started with, the first N of it for each count asked, and who holds which.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// The processors this process may run on (its affinity, as taskset sets it), as the component counts them.
long UsableProcessors();

// The processors the benchmark was started on, lowest first.
std::vector<int> StartingProcessors();

// The counts `--cpus` names ("2", "all", ...), resolved against `allowed` processors: each at most
// allowed.size(), duplicates dropped, fewest first. Empty, with the reason, when one is no count.
std::vector<int> ResolveCounts(const std::vector<std::string>& asked, std::size_t allowed, std::string& whyNot);

// Holds this process, and so everything it starts from now on, to `processors`; false when the
// kernel refuses.
bool HoldTo(const std::vector<int>& processors);

// "0-1", "0,2,4-7": a set as /proc writes it and taskset -c reads it.
std::string ProcessorList(const std::vector<int>& processors);
// What another process may run on, as the kernel reports it (its Cpus_allowed_list); "" when it is gone.
std::string ProcessorsOf(pid_t pid);

}  // namespace bench
