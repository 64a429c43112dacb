// The benchmark: WEMBLE's real per-file path timed beside gzip, pigz, libdeflate-gzip and igzip in one run.
//
// Where things are: workloads.* makes and finds the inputs; peers.* runs the usual tools;
// wemble_runs.* drives the real window and jobs in a child process (the call-level rows);
// drop_runs.* starts the program itself and drops files on its window (the drop rows), with the
// drag source in xdnd/ that the end-to-end tests use too; limit.* times libdeflate alone on every
// processor the run may use; affinity.* holds a run to some processors; measure.* holds the
// clocks, child processes and the fsync/openat/fstatfs taps; x_server.* starts Xvfb;
// fuse_mount.* mounts bindfs for the deleting drop through FUSE; rounds.* orders a whole run;
// report.* prints it, report_view.h reads its figures and goals.cpp judges them.
#include "affinity.h"
#include "limit.h"
#include "options.h"
#include "rounds.h"
#include "wemble_runs.h"
#include "workloads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: wemble_bench [--smoke] [--rounds N] [--big-rounds N] [--no-big] [--no-x]\n"
                 "                    [--only text,code,small,small-delete,fuse-delete,mixed,text2g,random2g]\n"
                 "                    [--cpus N,...,all] [--data DIR] [--scratch DIR] [--workers N] [--program PATH]\n"
                 "  The full run needs bench/make-workloads first; --smoke needs nothing and takes seconds.\n"
                 "  --cpus 2,all (the default; --smoke: 2) runs everything at each count, the benchmark and all\n"
                 "  it starts (WEMBLE, the peers, the limit, Xvfb) held to the first N processors it may use.\n"
                 "  --program names the program the drop rows start (default: this build's bin/wemble).\n"
                 "  --no-big leaves out the 2 GiB workloads (text2g, random2g; \"big\" is random2g's older name);\n"
                 "  --no-x runs WEMBLE offscreen only, which is also what happens when Xvfb is not installed.\n"
                 "  fuse-delete (a deleting drop through a bindfs mount) runs as root only; else it says why not.\n"
                 "  --workers N sets the component's workers (and the limit's threads) to N instead of one per\n"
                 "  processor the run may use, to see its size and memory at worker counts this machine lacks.\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Peers and children run from the same executable; a relative argv[0] would not survive a
    // change of folder, the path of the program itself does.
    std::error_code error;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) {
        bool profile = false;
        int workers = 0;
        for (int i = 4; i < argc; ++i) {
            if (std::strcmp(argv[i], "--profile") == 0) profile = true;
            if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc) workers = std::atoi(argv[++i]);
        }
        if (std::strcmp(argv[2], "limit") == 0) return bench::LimitChildMain(argv[3], workers);
        return bench::WembleChildMain(argv[2], argv[3], profile, workers, argv[0]);
    }

    bench::TOptions options;
    options.data = WEMBLE_BENCH_DATA_DIR;
    options.program = WEMBLE_BENCH_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--smoke")
            options.smoke = true;
        else if (arg == "--rounds")
            options.rounds = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--big-rounds")
            options.bigRounds = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--no-big")
            options.big = false;
        else if (arg == "--no-x")
            options.x = false;
        else if (arg == "--data")
            options.data = value();
        else if (arg == "--scratch")
            options.scratch = value();
        else if (arg == "--cpus") {
            std::stringstream counts(value());
            for (std::string count; std::getline(counts, count, ',');) options.cpus.push_back(count);
        } else if (arg == "--program")
            options.program = value();
        else if (arg == "--workers")
            options.workers = std::clamp(std::atoi(value().c_str()), 0, 64);
        else if (arg == "--only") {
            std::stringstream names(value());
            for (std::string name; std::getline(names, name, ',');) {
                if (!bench::KnownWorkload(name)) {
                    std::fprintf(stderr, "wemble_bench: no workload called %s\n", name.c_str());
                    return 2;
                }
                options.only.push_back(name);
            }
        } else {
            Usage();
            return 2;
        }
    }
    if (options.smoke) options.rounds = options.bigRounds = 1;
    // Two processors, the X server on the same, as a small desktop has them; and all of them.
    // The smoke run proves the holding works at one count, in half the time.
    if (options.cpus.empty())
        options.cpus = options.smoke ? std::vector<std::string>{"2"} : std::vector<std::string>{"2", "all"};
    std::string whyNot;
    if (bench::ResolveCounts(options.cpus, bench::StartingProcessors().size(), whyNot).empty()) {
        std::fprintf(stderr, "wemble_bench: %s\n", whyNot.c_str());
        return 2;
    }
    return bench::TBench(options, self.empty() ? argv[0] : self).Main();
}
