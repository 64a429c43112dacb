// What the command line asked of a run.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct TOptions {
    bool smoke = false;
    int rounds = 3;
    int bigRounds = 1;  // the 2 GiB workloads: one round of them takes minutes
    bool big = true;
    bool x = true;  // also under a real X server, when Xvfb is there
    std::string data;
    std::string scratch;
    std::vector<std::string> only;
    // The component's workers in every WEMBLE run and the limit (put_Threads); 0: its own
    // choice, one per processor the run may use.
    int workers = 0;
};

}  // namespace bench
