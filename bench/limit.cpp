// What the run's processors give at best: libdeflate level 6 on the input already in memory, in two forms.
//
// The balanced limit, by which the goals are judged: the component's count of threads taking
// 4 MiB pieces from one shared queue, its time their summed busy time over their count. The older
// form beside it: each thread an equal contiguous share of the component's own pieces, timed to
// the last thread's end, which counts a slow piece's tail and the threads' start-up too.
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

#include <algorithm>
#include <atomic>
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
              TSamples& samples, TSamples& equalShares) {
    samples.ran = equalShares.ran = true;
    const std::string resultFile = scratch + "/child.out";
    const TProcessResult process =
        Run({self, "--child", "limit", workload.files.front(), "--workers", std::to_string(workers)}, resultFile);
    auto values = ParseResult(resultFile, "LIMIT_RESULT");
    if (process.status != 0 || values.empty()) {
        Say("the limit run on %s failed (status %d)", workload.name.c_str(), process.status);
        samples.valid = equalShares.valid = false;
        return false;
    }
    samples.wallNs.push_back(values["wall_ns"]);
    samples.maxRssKb.push_back(process.maxRssKb);
    samples.bodyBytes = static_cast<std::uint64_t>(values["body"]);
    equalShares.wallNs.push_back(values["equal_ns"]);
    equalShares.maxRssKb.push_back(process.maxRssKb);
    equalShares.bodyBytes = static_cast<std::uint64_t>(values["equal_body"]);
    Say("  %-20s %9.3f s balanced (%" PRId64 " pieces of 4 MiB on %" PRId64 " threads), %.3f s in equal shares (%" PRId64
        " pieces of %" PRId64 " KiB)",
        "limit", static_cast<double>(values["wall_ns"]) / 1e9, values["pieces"], values["threads"],
        static_cast<double>(values["equal_ns"]) / 1e9, values["equal_pieces"], values["piece"] / 1024);
    return true;
}

namespace {

// A worker's compressor and output room, made and touched before the clock, as the component
// keeps them from file to file.
struct TLimitWorker {
    libdeflate_compressor* compressor = nullptr;
    std::size_t bound = 0;
    std::unique_ptr<std::uint8_t[]> output;
    std::uint64_t body = 0;
    std::int64_t busyNs = 0;
    int failures = 0;

    explicit TLimitWorker(std::size_t pieceSize)
        : compressor(libdeflate_alloc_compressor(6)),
          bound(compressor ? libdeflate_deflate_compress_bound(compressor, pieceSize) : 0),
          output(std::make_unique<std::uint8_t[]>(bound)) {}  // zeroed: every page touched
    TLimitWorker(const TLimitWorker&) = delete;
    TLimitWorker& operator=(const TLimitWorker&) = delete;
    ~TLimitWorker() { libdeflate_free_compressor(compressor); }

    void Compress(const std::uint8_t* data, std::size_t n) {
        const std::int64_t start = NowNs();
        const std::size_t made = libdeflate_deflate_compress(compressor, data, n, output.get(), bound);
        busyNs += NowNs() - start;
        if (made == 0) ++failures;
        body += made;
    }
};

struct TLimitForm {
    std::int64_t ns = 0;  // the form's time
    std::uint64_t body = 0;
    std::size_t pieces = 0;
    bool ok = true;
};

// Runs `work(worker, index)` on a thread for each worker, made before the clock; the wall time
// from the common start to the last one's end.
template <class Work>
std::int64_t OnThreads(std::vector<std::unique_ptr<TLimitWorker>>& workers, const Work& work) {
    std::latch ready(static_cast<std::ptrdiff_t>(workers.size()) + 1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < workers.size(); ++i)
        threads.emplace_back([&, i] {
            ready.arrive_and_wait();
            work(*workers[i], i);
        });
    ready.arrive_and_wait();
    const std::int64_t start = NowNs();
    for (std::thread& t : threads) t.join();
    return NowNs() - start;
}

std::vector<std::unique_ptr<TLimitWorker>> MakeWorkers(unsigned count, std::size_t pieceSize) {
    std::vector<std::unique_ptr<TLimitWorker>> workers;
    for (unsigned w = 0; w < count; ++w) workers.push_back(std::make_unique<TLimitWorker>(pieceSize));
    return workers;
}

TLimitForm Summed(const std::vector<std::unique_ptr<TLimitWorker>>& workers, std::size_t pieces) {
    TLimitForm form;
    form.pieces = pieces;
    for (const auto& w : workers) {
        form.body += w->body;
        form.ok = form.ok && w->compressor && w->failures == 0;
    }
    return form;
}

// The balanced limit: 4 MiB pieces from one shared queue, and the time the threads' summed busy
// time divided by their count: what perfectly balanced threads would take, with no tail of one
// slow piece and no start-up.
TLimitForm Balanced(const std::uint8_t* data, std::size_t size, unsigned threads) {
    constexpr std::size_t kPiece = 4u << 20;
    const std::size_t pieces = (size + kPiece - 1) / kPiece;
    auto workers = MakeWorkers(threads, kPiece);
    std::atomic<std::size_t> next{0};
    OnThreads(workers, [&](TLimitWorker& w, std::size_t) {
        for (std::size_t p = next++; p < pieces; p = next++) w.Compress(data + p * kPiece, std::min(kPiece, size - p * kPiece));
    });
    TLimitForm form = Summed(workers, pieces);
    std::int64_t busy = 0;
    for (const auto& w : workers) busy += w->busyNs;
    form.ns = busy / static_cast<std::int64_t>(threads);
    return form;
}

// The older form: each thread a contiguous equal share of the component's own pieces, timed from
// the common start to the last thread's end.
TLimitForm EqualShares(const std::uint8_t* data, std::size_t size, unsigned threads, std::size_t pieceSize) {
    const std::size_t pieces = (size + pieceSize - 1) / pieceSize;
    const unsigned count = static_cast<unsigned>(std::min<std::size_t>(threads, pieces));
    auto workers = MakeWorkers(count, pieceSize);
    const std::int64_t wall = OnThreads(workers, [&](TLimitWorker& w, std::size_t index) {
        for (std::size_t p = pieces * index / count; p < pieces * (index + 1) / count; ++p)
            w.Compress(data + p * pieceSize, std::min(pieceSize, size - p * pieceSize));
    });
    TLimitForm form = Summed(workers, pieces);
    form.ns = wall;
    return form;
}

}  // namespace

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

    // Both forms on the same threads' count, the balanced one first and then the older one, in
    // one process, so that they see the same machine.
    const TLimitForm balanced = Balanced(data, size, plan.workers);
    const TLimitForm equal = EqualShares(data, size, plan.workers, plan.pieceSize);
    ::munmap(const_cast<std::uint8_t*>(data), size);

    std::printf("LIMIT_RESULT wall_ns=%" PRId64 " equal_ns=%" PRId64 " body=%" PRIu64 " equal_body=%" PRIu64
                " pieces=%zu equal_pieces=%zu piece=%zu threads=%u touched=%" PRIu64 " ok=%d\n",
                balanced.ns, equal.ns, balanced.body, equal.body, balanced.pieces, equal.pieces, plan.pieceSize,
                plan.workers, touch % 2, balanced.ok && equal.ok ? 1 : 0);
    std::fflush(stdout);
    return balanced.ok && equal.ok ? 0 : 3;
}

}  // namespace bench
