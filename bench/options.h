// What the command line asked of a run.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct TOptions {
    bool smoke = false;
    int rounds = 5;  // enough for a row's spread, its min and max, to mean something
    int bigRounds = 1;  // the 2 GiB workloads: one round of them takes minutes
    bool big = true;
    bool x = true;  // also under a real X server, when Xvfb is there
    std::string data;
    std::string scratch;
    std::vector<std::string> only;
    // The component's workers in every WEMBLE run and the limit (put_Threads); 0: its own
    // choice, one per processor the run may use.
    int workers = 0;
    // The processor counts a run is made at, as --cpus names them ("2", "all"): at each, the
    // benchmark holds itself, and so every program it starts, to the first that many of the
    // processors it was started on.
    std::vector<std::string> cpus;
    // The program the drop rows start, as a user starts it; the build's own unless told.
    std::string program;
};

}  // namespace bench
