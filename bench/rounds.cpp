// The order of a run: the X server, the idle pump, each workload's contenders turned round by round, the report.
//
// The parent alternates WEMBLE with the peers over a few rounds, takes medians, checks every
// output with gzip -t after the clock has stopped, and prints ratios: absolute times mean
// little across machines.
#include "rounds.h"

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
void TBench::StartX() {
    run_.screens = {Offscreen()};
    if (!run_.options.x) return;
    std::string whyNot;
    if (!x_.Start(run_.options.scratch, whyNot)) {
        run_.noX = whyNot;
        Say("%s; WEMBLE runs offscreen only", whyNot.c_str());
        return;
    }
    const TScreen x = XScreen(x_.Display());
    const int probe = wemble_->Probe(x);
    if (probe != 0) {
        run_.noX = "WEMBLE did not start on Xvfb " + x_.Display() + " (status " + std::to_string(probe) + ")";
        Say("%s; WEMBLE runs offscreen only", run_.noX.c_str());
        x_.Stop();
        return;
    }
    Say("X server: Xvfb %s", x_.Display().c_str());
    run_.xServer = x_.Display();
    run_.screens.insert(run_.screens.begin(), x);
}

void TBench::RunContender(const TWorkload& workload, const std::string& who) {
    TSamples& samples = run_.results[workload.name][who];
    bool ok = true;
    if (who == "bare")
        ok = wemble_->Run(workload, Offscreen(), true, samples);
    else if (who == "limit")
        ok = RunLimit(self_, run_.options.scratch, workload, run_.options.workers, samples);
    else if (who.rfind("wemble ", 0) == 0) {
        for (const TScreen& screen : run_.screens)
            for (const TScreen& s : {screen, SecondReadLeftOut(screen)})
                if (WembleKey(s) == who) ok = wemble_->Run(workload, s, false, samples);
    } else {
        for (const TPeer& peer : run_.peers)
            if (peer.key == who) ok = RunPeer(workload, peer, samples);
    }
    if (!ok) run_.failed = true;
}

void TBench::RunWorkload(TWorkload& workload) {
    Say("%s ...", workload.title.c_str());
    if (workload.big) {
        std::string whyNot;
        if (!MakeBigInput(workload, run_.options.scratch, whyNot)) {
            Say("%s skipped: %s", workload.name.c_str(), whyNot.c_str());
            run_.skipped[workload.name] = whyNot;
            return;
        }
    }
    const bool mounted = !workload.mount.empty();
    if (mounted) {
        std::string whyNot;
        if (!mount_.Mount(workload.served, workload.mount, whyNot)) {
            Say("%s skipped: %s", workload.name.c_str(), whyNot.c_str());
            run_.skipped[workload.name] = whyNot;
            return;
        }
    }
    if (!workload.deletes) Warm(workload.files);
    // The component alone runs offscreen: it draws nothing, so the screen does not matter to it.
    // Through the mount it is left out, as it tells nothing of the mount's own costs; in its
    // place comes the same drop, on the screen the goals count on, with the second read of
    // every source left out.
    std::vector<std::string> order;
    for (const TScreen& screen : run_.screens) order.push_back(WembleKey(screen));
    if (mounted)
        order.push_back(WembleKey(SecondReadLeftOut(run_.screens.front())));
    else
        order.push_back("bare");
    if (!workload.drop && run_.plan.pieceSize > 0) order.push_back("limit");
    for (const TPeer& peer : run_.peers)
        if (PeerRuns(peer, workload)) order.push_back(peer.key);
    for (int round = 0; round < workload.rounds; ++round) {
        if (workload.rounds > 1) Say(" round %d of %d", round + 1, workload.rounds);
        // The order turns each round, so no contender always comes first or after the same one.
        std::vector<std::string> turn = order;
        std::rotate(turn.begin(), turn.begin() + (round % static_cast<int>(turn.size())), turn.end());
        for (const std::string& who : turn) RunContender(workload, who);
    }
    if (workload.profiled)
        for (const TScreen& screen : run_.screens)
            if (!wemble_->Run(workload, screen, false, run_.results[workload.name][WembleKey(screen)], true))
                run_.failed = true;
    if (workload.big) RemoveBigInput(workload);
    if (mounted) mount_.Unmount();
}

int TBench::Main() {
    run_.peers = FindPeers(run_.missingPeers);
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
    run_.plan = ComponentPlan(run_.options.workers);

    StartX();
    run_.workloads = PrepareWorkloads(run_.options);
    const std::int64_t passes = run_.options.smoke ? 20000 : 200000;
    for (const TScreen& screen : run_.screens) run_.pump[screen.key] = wemble_->Pump(screen, passes);
    for (TWorkload& w : run_.workloads) RunWorkload(w);
    x_.Stop();
    Report(run_);
    fs::remove_all(run_.options.scratch);
    return run_.failed ? 1 : 0;
}

}  // namespace bench
