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
    std::string data;
    std::string scratch;
    std::vector<std::string> only;
};

}  // namespace bench
