// A whole benchmark run: every workload's contenders alternated over rounds, then the report.
#pragma once

#include "fuse_mount.h"
#include "options.h"
#include "report.h"
#include "wemble_runs.h"
#include "x_server.h"

#include <memory>
#include <string>

namespace bench {

class TBench {
public:
    TBench(TOptions options, std::string self);
    // The exit status: 0, 1 when a run failed or an output did not pass, kSkipCode without a
    // component module.
    int Main();

private:
    void MakeScratch();
    void StartX();
    void RunWorkload(TWorkload& workload);
    void RunContender(const TWorkload& workload, const std::string& who);

    std::string self_;
    TRunRecord run_;
    TXServer x_;
    TFuseMount mount_;  // the workload's through a FUSE mount, while its turn lasts
    std::unique_ptr<TWembleRuns> wemble_;
};

}  // namespace bench
