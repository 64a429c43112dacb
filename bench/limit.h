// The limit: as many threads as the component would start running libdeflate and nothing else, the data already in memory.
#pragma once

#include "samples.h"
#include "workloads.h"

#include <cstddef>
#include <string>

namespace bench {

// The component's piece size and worker count for its default budget on this machine, as its
// engine plans them; `workers` as put_Threads takes it (0: one per processor the run may use).
struct TLimitPlan {
    std::size_t pieceSize = 0;
    unsigned workers = 0;
};
TLimitPlan ComponentPlan(int workers = 0);

// The older form's samples beside the limit's, under this name.
inline constexpr const char* kEqualSharesKey = "limit, equal shares";

// One timed limit run of a single-file workload, in a fresh process like every contender: the
// balanced limit to `samples`, the older equal-shares form to `equalShares`.
bool RunLimit(const std::string& self, const std::string& scratch, const TWorkload& workload, int workers,
              TSamples& samples, TSamples& equalShares);

// The child's side: maps `file`, faults it in, then times the workers compressing it, both ways.
int LimitChildMain(const std::string& file, int wanted);

}  // namespace bench
