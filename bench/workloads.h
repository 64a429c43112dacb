// The inputs: which workloads a run has, and finding or making their files.
#pragma once

#include "bench/options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct TWorkload {
    std::string name;
    std::string title;
    std::vector<std::string> files;  // one for a single-file workload, many for a drop
    bool drop = false;
    bool memoryOnly = false;      // the 2 GiB case: WEMBLE alone, once, for its peak memory
    std::uint64_t makeBytes = 0;  // memoryOnly: made as random bytes just before, removed after
    std::uint64_t inputBytes = 0;
};

// The workloads asked for, with their inputs in the scratch folder (the 2 GiB one is only
// named: see MakeRandomInput). Dies when an input make-workloads builds is missing.
std::vector<TWorkload> PrepareWorkloads(const TOptions& options);

void MakeRandomInput(TWorkload& workload);
void RemoveMadeInput(const TWorkload& workload);

std::vector<std::string> Outputs(const TWorkload& workload);
void RemoveOutputs(const TWorkload& workload);
// Reads the files once, so every contender finds them in the page cache, the first one included.
void Warm(const std::vector<std::string>& files);

}  // namespace bench
