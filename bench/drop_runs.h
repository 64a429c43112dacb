// WEMBLE as its user meets it: the program started on the benchmark's X server, files dropped on it, timed from there.
#pragma once

#include "samples.h"
#include "workloads.h"

#include <string>

namespace bench {

// The drop rows' name among a workload's contenders.
inline constexpr const char* kDropKey = "wemble drop";

// Whether a workload has a drop row: the text file and the small files, kept and deleted.
bool HasDropRow(const TWorkload& workload);

class TDropRuns {
public:
    // `program`: the executable a user starts; `display`: the X server to start it on.
    TDropRuns(std::string program, std::string display, std::string scratch);

    // Whether this workload's drops can be made here; else why not (no program, or no xdotool to
    // tick the box with).
    bool Ready(const TWorkload& workload, std::string& whyNot) const;
    // One drop: a fresh program, started and left to settle untimed ("Delete File After Deflate"
    // ticked by a click when the sources are to go), then the workload's files dragged onto its
    // window and timed from XdndDrop to the last output published (and, when the sources go, the
    // last source gone); the program is then asked to end as a session does. False when it
    // failed, an output did not pass gzip -t, or a source that was to go was left.
    bool Run(const TWorkload& workload, TSamples& samples);

private:
    std::string program_, display_, scratch_;
};

}  // namespace bench
