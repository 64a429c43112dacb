// The compression jobs' front: its three parts wired to one window.
#include "jobs/compression_jobs.h"

TCompressionJobs::TCompressionJobs(const TJobView& view, TComInterface<IDeflater>& deflater, bool& canceled)
    : removals_(view, canceled, naming_),
      files_(view, deflater, canceled, changes_, naming_),
      batch_(view, canceled, files_, removals_) {}
