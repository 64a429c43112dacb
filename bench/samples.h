// One contender's numbers over the rounds of a workload.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct TSamples {
    std::vector<std::int64_t> wallNs, syncNs;     // syncNs: time of the syncs in or after the run
    std::vector<std::int64_t> fairNs;             // a peer's time with WEMBLE's durability
    std::vector<std::int64_t> tempNs, syncCalls;  // WEMBLE: creating the unnamed temporaries; fsync calls
    std::vector<std::int64_t> secondReadNs, secondReads;  // WEMBLE: sources read again before they go
    std::vector<std::int64_t> peakAboveIdleKb, maxRssKb;
    std::vector<double> uiUsPerChunk;
    std::vector<std::int64_t> threadCpuNs;  // the UI thread's CPU time over the whole run
    double profileCpuUsPerChunk = NAN;      // CPU time in the per-chunk calls, profile run
    std::vector<std::int64_t> passes, maxPassNs;
    // A drop on the running program: from the drop to its first output, to its XdndFinished, and
    // the program's CPU time (all threads) from the drop to its last busy moment (in wallNs).
    std::vector<std::int64_t> firstOutputNs, finishedNs, programCpuNs;
    std::uint64_t bodyBytes = 0;
    bool ran = false;
    bool valid = true;
};

// Each workload's contenders by name: "wemble offscreen", "wemble X", "wemble drop", "bare",
// "limit" and the peers' names.
using TResults = std::map<std::string, std::map<std::string, TSamples>>;

}  // namespace bench
