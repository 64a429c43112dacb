// The last checks of each source whose output is durable, and its removal.
#pragma once

#include "jobs/deferred_closing.h"
#include "jobs/file_outcome.h"
#include "jobs/job_view.h"
#include "jobs/pending_removal.h"

// Each source of `group` in turn, on the window's thread once the group's durability step is over:
// its output read back, still in place and closed, then the last look at the source and right
// after it the deletion. A source that fails a check stays, and its failure is among those
// returned, in the group's order; a removed source's descriptor goes to `closing`. With a `view`,
// the read-back shows on its bars and keeps it answering, each removal is told to it as it is
// made, and a cancel made meanwhile (`canceled`) stops the removals; without one (no window left)
// nothing is shown.
TFileFailures RemoveSources(const TRemovalGroup& group, const TJobView* view, const bool& canceled,
                            TDeferredClosing& closing);
