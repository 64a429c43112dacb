// What one file's job hands back: nothing to say, or the warning that names it and its cause.
#pragma once

#include <optional>
#include <string>

// Why one file was not done: the warning that names it and its cause. Every stage of the
// per-file job hands back an outcome; an empty one means there is nothing to report (done, or
// ended by a cancel or by a silent case).
struct TFileFailure {
    std::string warning;
    // A descriptor could not be had (EMFILE, ENFILE): letting the waiting sources go frees some.
    bool wantOfDescriptors = false;
};
using TFileOutcome = std::optional<TFileFailure>;
