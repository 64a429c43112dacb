// What the run's processors give at best: libdeflate level 6 on each worker's share, in the component's own pieces.
//
// No reading, no joining, no CRC, no output file, no window: the difference between this and
// the component alone is the component's own work around libdeflate, and between this and the
// whole path, everything the program does besides compressing.
#include "limit.h"

#include "affinity.h"
#include "measure.h"

#include "component/deflater.h"
#include "component/module/parallel_engine.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace bench {

TLimitPlan ComponentPlan(int workers) {
    TLimitPlan plan;
    // As the window sets the component up: its default budget, and as many threads as the
    // process may use processors (the component's own choice when none is set).
    wemble::deflater::TEngineConfig config;
    config.level = 6;
    config.threads = static_cast<unsigned>(workers > 0 ? workers : UsableProcessors());
    config.budget = static_cast<std::size_t>(kDeflaterDefaultSetting) * 1024;
    const wemble::deflater::TEngineLayout layout = wemble::deflater::PlanLayout(config);
    plan.pieceSize = layout.pieceSize;
    plan.workers = layout.workers;
    return plan;
}

bool RunLimit(const std::string& self, const std::string& scratch, const TWorkload& workload, int workers,
              TSamples& samples) {
    samples.ran = true;
    const std::string resultFile = scratch + "/child.out";
    const TProcessResult process =
        Run({self, "--child", "limit", workload.files.front(), "--workers", std::to_string(workers)}, resultFile);
    auto values = ParseResult(resultFile, "LIMIT_RESULT");
    if (process.status != 0 || values.empty()) {
        Say("the limit run on %s failed (status %d)", workload.name.c_str(), process.status);
        samples.valid = false;
        return false;
    }
    samples.wallNs.push_back(values["wall_ns"]);
    samples.maxRssKb.push_back(process.maxRssKb);
    samples.bodyBytes = static_cast<std::uint64_t>(values["body"]);
    Say("  %-20s %9.3f s (%" PRId64 " pieces of %" PRId64 " KiB on %" PRId64 " threads)", "limit",
        static_cast<double>(values["wall_ns"]) / 1e9, values["pieces"], values["piece"] / 1024, values["threads"]);
    return true;
}

int LimitChildMain(const std::string& file, int wanted) {
    const TLimitPlan plan = ComponentPlan(wanted);
    if (plan.pieceSize == 0 || plan.workers == 0) {
        std::fprintf(stderr, "wemble_bench: the component engine planned no pieces\n");
        return 2;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size == 0) return 2;
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    // The page cache's own pages, mapped and faulted in before the clock: "in memory" without
    // a copy, so a 2 GiB input costs no 2 GiB more.
    auto* data = static_cast<const std::uint8_t*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0));
    ::close(fd);
    if (data == MAP_FAILED) return 2;
    std::uint64_t touch = 0;
    for (std::size_t at = 0; at < size; at += 4096) touch += data[at];

    const std::size_t pieces = (size + plan.pieceSize - 1) / plan.pieceSize;
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(plan.workers, pieces));
    std::vector<std::uint64_t> bodies(workers, 0);
    std::vector<int> failures(workers, 0);
    std::latch ready(workers + 1);
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            // Each worker's own compressor and output room, made before the clock as the
            // component keeps them from file to file.
            libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
            const std::size_t bound = libdeflate_deflate_compress_bound(compressor, plan.pieceSize);
            auto output = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
            ready.arrive_and_wait();
            // A contiguous share of whole pieces: its half, on two cores.
            for (std::size_t p = pieces * w / workers; p < pieces * (w + 1) / workers; ++p) {
                const std::size_t at = p * plan.pieceSize;
                const std::size_t n = std::min(plan.pieceSize, size - at);
                const std::size_t made = libdeflate_deflate_compress(compressor, data + at, n, output.get(), bound);
                if (made == 0) ++failures[w];
                bodies[w] += made;
            }
            libdeflate_free_compressor(compressor);
        });
    }
    ready.arrive_and_wait();
    const std::int64_t start = NowNs();
    for (std::thread& t : threads) t.join();
    const std::int64_t wall = NowNs() - start;
    ::munmap(const_cast<std::uint8_t*>(data), size);

    std::uint64_t body = 0;
    int failed = 0;
    for (unsigned w = 0; w < workers; ++w) body += bodies[w], failed += failures[w];
    std::printf("LIMIT_RESULT wall_ns=%" PRId64 " body=%" PRIu64 " pieces=%zu piece=%zu threads=%u touched=%" PRIu64
                " ok=%d\n",
                wall, body, pieces, plan.pieceSize, workers, touch % 2, failed == 0 ? 1 : 0);
    std::fflush(stdout);
    return failed == 0 ? 0 : 3;
}

}  // namespace bench
