// The order of a run: at each processor count an X server, the idle pump, each workload's contenders; the report.
//
// The parent alternates WEMBLE with the peers over a few rounds, takes medians, checks every
// output with gzip -t after the clock has stopped, and prints ratios: absolute times mean
// little across machines.
#include "rounds.h"

#include "affinity.h"
#include "limit.h"
#include "measure.h"
#include "peers.h"
#include "workloads.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace bench {

TBench::TBench(TOptions options, std::string self) : self_(std::move(self)) {
    run_.options = std::move(options);
    run_.program = run_.options.program;
    run_.startNs = NowNs();
}

void TBench::MakeScratch() {
    TOptions& options = run_.options;
    if (options.scratch.empty()) {
        if (options.smoke) {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/wemble-bench-XXXXXX";
            std::vector<char> buffer(pattern.begin(), pattern.end());
            buffer.push_back('\0');
            if (!mkdtemp(buffer.data())) Die("cannot make a scratch folder");
            options.scratch = buffer.data();
        } else {
            options.scratch = options.data + "/scratch";
        }
    }
    DropStaleMount(options.scratch + "/fuse-mount");
    fs::remove_all(options.scratch);
    fs::create_directories(options.scratch);
    options.scratch = fs::canonical(options.scratch).string();
}

// The goals count under X, so its screen goes first; without an X server, offscreen alone.
void TBench::StartX(TPass& pass) {
    pass.screens = {Offscreen()};
    if (!run_.options.x) return;
    std::string whyNot;
    if (!x_.Start(run_.options.scratch, whyNot)) {
        pass.noX = whyNot;
        Say("%s; WEMBLE runs offscreen only", whyNot.c_str());
        return;
    }
    const TScreen x = XScreen(x_.Display());
    const int probe = wemble_->Probe(x);
    if (probe != 0) {
        pass.noX = "WEMBLE did not start on Xvfb " + x_.Display() + " (status " + std::to_string(probe) + ")";
        Say("%s; WEMBLE runs offscreen only", pass.noX.c_str());
        x_.Stop();
        return;
    }
    // Started from the benchmark, the server runs where the benchmark was held when it started;
    // the kernel's own word on it goes into the report.
    pass.xServerCpus = ProcessorsOf(x_.Pid());
    Say("X server: Xvfb %s on processors %s", x_.Display().c_str(), pass.xServerCpus.c_str());
    pass.xServer = x_.Display();
    pass.screens.insert(pass.screens.begin(), x);
    drops_ = std::make_unique<TDropRuns>(run_.program, x_.Display(), run_.options.scratch);
}

void TBench::RunContender(TPass& pass, const TWorkload& workload, const std::string& who) {
    TSamples& samples = pass.results[workload.name][who];
    bool ok = true;
    if (who == "bare")
        ok = wemble_->Run(workload, Offscreen(), true, samples);
    else if (who == "limit")
        ok = RunLimit(self_, run_.options.scratch, workload, run_.options.workers, samples,
                      pass.results[workload.name][kEqualSharesKey]);
    else if (who == kDropKey)
        ok = drops_->Run(workload, samples);
    else if (who.rfind("wemble ", 0) == 0) {
        for (const TScreen& screen : pass.screens)
            for (const TScreen& s : {screen, SecondReadLeftOut(screen)})
                if (WembleKey(s) == who) ok = wemble_->Run(workload, s, false, samples);
    } else {
        for (const TPeer& peer : pass.peers)
            if (peer.key == who) ok = RunPeer(workload, peer, samples);
    }
    if (!ok) run_.failed = true;
}

void TBench::RunWorkload(TPass& pass, TWorkload& workload) {
    Say("%s ...", workload.title.c_str());
    if (workload.big) {
        std::string whyNot;
        if (!MakeBigInput(workload, run_.options.scratch, whyNot)) {
            Say("%s skipped: %s", workload.name.c_str(), whyNot.c_str());
            pass.skipped[workload.name] = whyNot;
            return;
        }
    }
    const bool mounted = !workload.mount.empty();
    if (mounted) {
        std::string whyNot;
        if (!mount_.Mount(workload.served, workload.mount, whyNot)) {
            Say("%s skipped: %s", workload.name.c_str(), whyNot.c_str());
            pass.skipped[workload.name] = whyNot;
            return;
        }
    }
    if (!workload.deletes) Warm(workload.files);
    // The component alone runs offscreen: it draws nothing, so the screen does not matter to it.
    // Through the mount it is left out, as it tells nothing of the mount's own costs; in its
    // place comes the same drop, on the screen the goals count on, with the second read of
    // every source left out.
    std::vector<std::string> order;
    for (const TScreen& screen : pass.screens) order.push_back(WembleKey(screen));
    if (mounted)
        order.push_back(WembleKey(SecondReadLeftOut(pass.screens.front())));
    else
        order.push_back("bare");
    if (HasDropRow(workload)) {
        std::string whyNot;
        if (!drops_)
            pass.noDrop[workload.name] = pass.noX.empty() ? "no X server (--no-x)" : "no X server: " + pass.noX;
        else if (!drops_->Ready(workload, whyNot))
            pass.noDrop[workload.name] = whyNot;
        else
            order.push_back(kDropKey);
    }
    if (!workload.drop && pass.plan.pieceSize > 0) order.push_back("limit");
    for (const TPeer& peer : pass.peers)
        if (PeerRuns(peer, workload)) order.push_back(peer.key);
    for (int round = 0; round < workload.rounds; ++round) {
        if (workload.rounds > 1) Say(" round %d of %d", round + 1, workload.rounds);
        // The order turns each round, so no contender always comes first or after the same one.
        std::vector<std::string> turn = order;
        std::rotate(turn.begin(), turn.begin() + (round % static_cast<int>(turn.size())), turn.end());
        for (const std::string& who : turn) RunContender(pass, workload, who);
    }
    if (workload.profiled)
        for (const TScreen& screen : pass.screens)
            if (!wemble_->Run(workload, screen, false, pass.results[workload.name][WembleKey(screen)], true))
                run_.failed = true;
    if (workload.big) RemoveBigInput(workload);
    if (mounted) mount_.Unmount();
}

void TBench::RunPass(const std::vector<int>& processors) {
    TPass& pass = run_.passes.emplace_back();
    pass.processors = static_cast<int>(processors.size());
    pass.cpuList = ProcessorList(processors);
    if (!HoldTo(processors)) Die("cannot hold the run to processors " + pass.cpuList);
    Say("at %d processor%s (%s):", pass.processors, pass.processors == 1 ? "" : "s", pass.cpuList.c_str());
    pass.peers = FindPeers(pass.processors, run_.missingPeers);
    pass.plan = ComponentPlan(run_.options.workers);
    StartX(pass);
    const std::int64_t passes = run_.options.smoke ? 20000 : 200000;
    for (const TScreen& screen : pass.screens) pass.pump[screen.key] = wemble_->Pump(screen, passes);
    for (TWorkload& w : run_.workloads) RunWorkload(pass, w);
    drops_.reset();
    x_.Stop();
}

int TBench::Main() {
    MakeScratch();
    wemble_ = std::make_unique<TWembleRuns>(self_, run_.options.scratch, run_.options.workers);
    // No component, nothing to measure: a build without the module is skipped, not failed.
    const int probe = wemble_->Probe(Offscreen());
    if (probe == kSkipCode) {
        Say("the component module is not built; nothing to measure");
        fs::remove_all(run_.options.scratch);
        return kSkipCode;
    }
    if (probe != 0) Die("WEMBLE could not start (status " + std::to_string(probe) + ")");

    const std::vector<int> starting = StartingProcessors();
    std::string whyNot;
    const std::vector<int> counts = ResolveCounts(run_.options.cpus, starting.size(), whyNot);
    if (counts.empty()) Die(whyNot);
    run_.workloads = PrepareWorkloads(run_.options);
    for (const int count : counts) RunPass(std::vector<int>(starting.begin(), starting.begin() + count));
    HoldTo(starting);
    Report(run_);
    fs::remove_all(run_.options.scratch);
    return run_.failed ? 1 : 0;
}

}  // namespace bench
