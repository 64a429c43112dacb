// The inputs: which workloads a run has, finding or making their files, and putting them back between runs.
#pragma once

#include "options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct TWorkload {
    std::string name;
    std::string title;
    std::vector<std::string> files;  // one for a single-file workload, many for a drop
    bool drop = false;
    // "Delete File After Deflate" is checked: every run removes its sources, so each starts
    // from fresh copies of `masters` (same order as `files`), made before the clock starts.
    bool deletes = false;
    std::vector<std::string> masters;
    // Through a FUSE mount: `files` are under `mount`, where bindfs serves the folder `served`,
    // mounted when the workload's turn comes. Fresh copies are written into `served` directly.
    std::string mount, served;
    // 2 GiB: made just before its runs and removed after them, in fewer rounds.
    bool big = false;
    std::string repeatOf;  // made as this file over and over; empty: random bytes
    std::uint64_t makeBytes = 0;
    std::uint64_t inputBytes = 0;
    int rounds = 1;
    // Whether it gets the untimed run that reads the CPU clock around the per-chunk calls; the
    // 2 GiB ones do not, as that run costs as long as a timed one.
    bool profiled = true;
};

// Whether a run has a workload of that name (for --only).
bool KnownWorkload(const std::string& name);

// The workloads asked for, with their inputs in the scratch folder (the 2 GiB ones are only
// named: see MakeBigInput). Dies when an input make-workloads builds is missing.
std::vector<TWorkload> PrepareWorkloads(const TOptions& options);

// Makes a 2 GiB input when the file system has room for it and its outputs; else says why not.
bool MakeBigInput(TWorkload& workload, const std::string& scratch, std::string& whyNot);
void RemoveBigInput(const TWorkload& workload);

std::vector<std::string> Outputs(const TWorkload& workload);
void RemoveOutputs(const TWorkload& workload);
// A deleting workload's sources back in place and on the disk, so no run pays for the copying.
void FreshSources(const TWorkload& workload);
// The sources a deleting run left behind (none, when it did its job).
std::size_t SourcesLeft(const TWorkload& workload);
// Reads the files once, so every contender finds them in the page cache, the first one included.
void Warm(const std::vector<std::string>& files);

}  // namespace bench
