// The report: tables of ratios against the peers at each processor count, the drops, the limit, and the goals.
#pragma once

#include "limit.h"
#include "options.h"
#include "peers.h"
#include "samples.h"
#include "wemble_runs.h"
#include "workloads.h"

#include <map>
#include <string>
#include <vector>

namespace bench {

// What one processor count of a run gathered: WEMBLE, its peers, the limit and the X server all
// held to the same processors.
struct TPass {
    int processors = 0;
    std::string cpuList;                         // "0-1", as taskset -c writes it
    std::vector<TPeer> peers;                    // the parallel ones on `processors` threads
    std::vector<TScreen> screens;                // the call-level runs' screens; the goals count on the first
    std::string xServer;                         // the display the X runs used, or "" ...
    std::string noX;                             // ... and then why there were none
    std::string xServerCpus;                     // the processors the X server was held to, as the kernel says
    std::map<std::string, std::string> noDrop;   // workload, and why it has no drop row
    std::map<std::string, TPumpFigures> pump;    // by screen
    std::map<std::string, std::string> skipped;  // workload, and why it did not run
    TResults results;
    TLimitPlan plan;
};

// Everything a run gathered, for the report.
struct TRunRecord {
    TOptions options;
    std::string program;  // what the drop rows started
    std::vector<TWorkload> workloads;
    std::vector<TPass> passes;                // fewest processors first
    std::vector<std::string> missingPeers;    // the tools of the peers not installed
    bool failed = false;  // a run failed, an output did not pass gzip -t, or a source was left
    std::int64_t startNs = 0;
};

// Prints the report on stdout. Goals are printed, never turned into the exit status: timings
// on a shared machine are for people to read.
void Report(const TRunRecord& run);

// The contender name of WEMBLE's runs on a screen.
std::string WembleKey(const TScreen& screen);

}  // namespace bench
