// The report: tables of ratios against the peers, where WEMBLE's time goes, the limit, and the goals.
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

// Everything a run gathered, for the report.
struct TRunRecord {
    TOptions options;
    std::vector<TWorkload> workloads;
    std::vector<TPeer> peers;
    std::vector<std::string> missingPeers;       // the tools of the peers not installed
    std::vector<TScreen> screens;                // the goals count on the first
    std::string xServer;                         // the display the X runs used, or "" ...
    std::string noX;                             // ... and then why there were none
    std::map<std::string, TPumpFigures> pump;    // by screen
    std::map<std::string, std::string> skipped;  // workload, and why it did not run
    TResults results;
    TLimitPlan plan;
    bool failed = false;  // a run failed, an output did not pass gzip -t, or a source was left
    std::int64_t startNs = 0;
};

// Prints the report on stdout. Goals are printed, never turned into the exit status: timings
// on a shared machine are for people to read.
void Report(const TRunRecord& run);

// The contender name of WEMBLE's runs on a screen.
std::string WembleKey(const TScreen& screen);

}  // namespace bench
