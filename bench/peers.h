// The usual tools run on the same files: gzip, pigz, libdeflate-gzip and igzip, and the checks of every output.
#pragma once

#include "samples.h"
#include "workloads.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The column name of the fastest peer, igzip -3 on two threads.
inline constexpr const char* kIgzipKey = "igzip -3 -T 2";

struct TPeer {
    std::string key;  // column name
    std::string tool;
    std::vector<std::string> flags;
};

// gzip -6 (the benchmark cannot go without it), and pigz, libdeflate-gzip and igzip when
// installed; the tools of those that are not go into `missing`.
std::vector<TPeer> FindPeers(std::vector<std::string>& missing);
// Many files are run by one gzip process; the parallel tools gain nothing on files that small.
bool PeerRuns(const TPeer& peer, const TWorkload& workload);

// One round of a peer: its plain run and, timed apart, the durability WEMBLE's run gave (an
// fsync of output and folder after a single file; gzip --synchronous for many). Every output
// is checked by gzip -t after the clock, and for a deleting workload every source must be gone.
// False when a run failed or an output did not pass.
bool RunPeer(const TWorkload& workload, const TPeer& peer, TSamples& samples);

// The DEFLATE body's length: the file less its gzip header and trailer.
std::uint64_t BodyBytes(const std::string& file);
// gzip -t over many files in as few processes as the argument space allows.
bool GzipTest(const std::vector<std::string>& files);

}  // namespace bench
