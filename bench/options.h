// What the command line asked of a run.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct TOptions {
    bool smoke = false;
    int rounds = 3;
    bool big = true;
    std::string data;
    std::string scratch;
    std::vector<std::string> only;
};

}  // namespace bench
