// The compression jobs' front: its three parts wired to one window.
#include "jobs/compression_jobs.h"

TCompressionJobs::TCompressionJobs(const TJobView& view, TComInterface<IDeflater>& deflater, bool& canceled)
    : removals_(view, canceled),
      files_(view, deflater, canceled, removals_, changes_),
      batch_(view, canceled, files_, removals_) {}
