// A whole benchmark run: at each processor count, every workload's contenders alternated over rounds; the report.
#pragma once

#include "drop_runs.h"
#include "fuse_mount.h"
#include "options.h"
#include "report.h"
#include "wemble_runs.h"
#include "x_server.h"

#include <memory>
#include <string>
#include <vector>

namespace bench {

class TBench {
public:
    TBench(TOptions options, std::string self);
    // The exit status: 0, 1 when a run failed or an output did not pass, kSkipCode without a
    // component module.
    int Main();

private:
    void MakeScratch();
    // Everything at one count: the benchmark held to the first `processors` it was started on,
    // an X server started anew so it is held there too, every workload's rounds.
    void RunPass(const std::vector<int>& processors);
    void StartX(TPass& pass);
    void RunWorkload(TPass& pass, TWorkload& workload);
    void RunContender(TPass& pass, const TWorkload& workload, const std::string& who);

    std::string self_;
    TRunRecord run_;
    TXServer x_;
    TFuseMount mount_;  // the workload's through a FUSE mount, while its turn lasts
    std::unique_ptr<TWembleRuns> wemble_;
    std::unique_ptr<TDropRuns> drops_;  // while the pass has an X server
};

}  // namespace bench
