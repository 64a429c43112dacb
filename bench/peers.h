// The usual tools run on the same files: gzip, pigz, libdeflate-gzip and igzip, and the checks of every output.
#pragma once

#include "samples.h"
#include "workloads.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct TPeer {
    std::string key;  // column name
    std::string tool;
    std::vector<std::string> flags;
};

// gzip -6 (the benchmark cannot go without it), and pigz, libdeflate-gzip and igzip when
// installed, the parallel ones on `processors` threads; the tools of those that are not go
// into `missing`.
std::vector<TPeer> FindPeers(int processors, std::vector<std::string>& missing);
// The column name of `tool`'s peer ("pigz -6 -p 8"), or the tool's name when it is not installed.
std::string PeerKey(const std::vector<TPeer>& peers, const std::string& tool);
// Many files are run by one gzip process; the parallel tools gain nothing on files that small.
bool PeerRuns(const TPeer& peer, const TWorkload& workload);

// One round of a peer: its plain run and, timed apart, the durability WEMBLE's run gave (an
// fsync of output and folder after a single file; gzip --synchronous for many). Every output
// is checked by gzip -t after the clock, and for a deleting workload every source must be gone.
// False when a run failed or an output did not pass.
bool RunPeer(const TWorkload& workload, const TPeer& peer, TSamples& samples);

// The DEFLATE body's length: the file less its gzip header and trailer.
std::uint64_t BodyBytes(const std::string& file);
// After the clock of one of WEMBLE's runs: every output there and passing gzip -t, and, when the
// sources were to go, none left; the bodies' size goes into `samples`, and the outputs are removed.
// `who` names the run in what is said of a failure.
bool CheckOutputs(const TWorkload& workload, const std::string& who, TSamples& samples);
// gzip -t over many files in as few processes as the argument space allows.
bool GzipTest(const std::vector<std::string>& files);

}  // namespace bench
