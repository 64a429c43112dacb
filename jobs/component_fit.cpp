// The component's workers and budget fitted into what a cap on the address space leaves.
#include "jobs/component_fit.h"

#include "component/deflater.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
// A worker's thread: its stack (capped to 1 MiB where the address space is) and libdeflate's
// compressor, about a megabyte; the caller's compressor counts as one more.
constexpr std::uint64_t kThreadBytes = 2 * kMiB;
constexpr unsigned kSpareFromWorkers = 4, kSpareSlots = 2;

std::uint64_t ComponentBytes(unsigned workers, std::uint64_t budget) noexcept {
    const std::uint64_t slot = budget / 4;
    std::uint64_t slots = workers > 2 ? workers - 2 : 0;
    if (workers >= kSpareFromWorkers) slots += kSpareSlots;
    return budget + slots * slot + (workers + 1) * kThreadBytes;
}

}  // namespace

TComponentFit FitComponent(std::uint64_t room, unsigned processors) noexcept {
    const std::uint64_t usable = room > kWindowRoom ? room - kWindowRoom : 0;
    const std::uint64_t budget = std::uint64_t{kDeflaterDefaultSetting} * 1024;
    for (unsigned workers = std::clamp(processors, 1u, 64u); workers >= 1; --workers)
        if (ComponentBytes(workers, budget) <= usable)
            return {static_cast<std::int32_t>(workers), kDeflaterDefaultSetting};
    const std::uint64_t left = usable > ComponentBytes(1, 0) ? usable - ComponentBytes(1, 0) : 0;
    const auto setting = static_cast<std::int32_t>(std::max<std::uint64_t>(left / 1024, kDeflaterMinimumSetting));
    return {1, setting};
}

std::optional<std::uint64_t> AddressSpaceLeft() noexcept {
    struct rlimit space {};
    if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return std::nullopt;
    // The first figure of statm: the pages mapped now, which is what the cap counts.
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (!statm) return std::nullopt;
    unsigned long long pages = 0;
    const bool read = std::fscanf(statm, "%llu", &pages) == 1;
    std::fclose(statm);
    if (!read) return std::nullopt;
    const std::uint64_t used = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return space.rlim_cur > used ? space.rlim_cur - used : 0;
}

unsigned ProcessorsToRunOn() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}
