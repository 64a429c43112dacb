// WEMBLE's runs: the real window and jobs in a fresh child process, and the parent's side that starts and reads them.
#pragma once

#include "measure.h"
#include "samples.h"
#include "workloads.h"

#include <cmath>
#include <string>
#include <vector>

namespace bench {

// Where the child's window is shown: Qt's offscreen platform, or a real X server. The parent
// names it, so a QT_QPA_PLATFORM of the caller's does not change what is measured.
struct TScreen {
    std::string key;  // "offscreen" or "X", as the report names it
    TEnvironment environment;
};
TScreen Offscreen();
TScreen XScreen(const std::string& display);
// The same screen, for the comparison run through a FUSE mount in which the jobs are told the
// mount's writers are seen, so its sources are not read again (kWritersSeenVariable).
TScreen SecondReadLeftOut(const TScreen& screen);

// The per-chunk calls with no data and no workers, and their two parts apart.
struct TPumpFigures {
    double wallUs = NAN, cpuUs = NAN;  // per pass
    double eventsUs = NAN;             // QCoreApplication::processEvents() with nothing to do
    double paintUs = NAN;              // one repaint of the whole window
};

class TWembleRuns {
public:
    // `workers`: the component's put_Threads in every run (0: its own choice).
    TWembleRuns(std::string self, std::string scratch, int workers = 0)
        : self_(std::move(self)), scratch_(std::move(scratch)), workers_(workers) {}

    // Whether the window and its component come up: 0, kSkipCode when there is no module, or
    // the status it failed with.
    int Probe(const TScreen& screen);
    // One run of the real program over the workload: the window's drop (or DeflateFile for a
    // single file). `bare`: the component alone over the same files instead. `profile`: the
    // untimed run that reads the CPU clock around the per-chunk calls. False when it failed or
    // its outputs did not pass gzip -t (or, when the sources were to go, one was left).
    bool Run(const TWorkload& workload, const TScreen& screen, bool bare, TSamples& samples, bool profile = false);
    TPumpFigures Pump(const TScreen& screen, std::int64_t passes);

private:
    // The child's command line for `kind` on `target`, with the worker count.
    std::vector<std::string> ChildArgs(const std::string& kind, const std::string& target, bool profile) const;

    std::string self_, scratch_;
    int workers_ = 0;
};

// The child's side: builds the window and runs `kind` on `target`, printing its numbers.
// `workers` > 0 is given to the component's put_Threads before anything runs.
int WembleChildMain(const std::string& kind, const std::string& target, bool profile, int workers, char* argv0);

}  // namespace bench
