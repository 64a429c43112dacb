// The last closes of removed sources, made beside the window's thread.
#include "jobs/deferred_closing.h"

#include "jobs/in_parallel.h"

#include <utility>

namespace {

void CloseAll(std::vector<TFileDescriptor>& files) {
    // ignored: each is a removed source's last close, whose name is gone; a failure there cannot
    // lose a byte of an output, and there is no file left to name in a warning.
    InParallel(files.size(), [&](std::size_t i) { (void)files[i].Close(); });
    files.clear();
}

}  // namespace

TDeferredClosing::~TDeferredClosing() { Wait(); }

void TDeferredClosing::Keep(TFileDescriptor file) { kept_.push_back(std::move(file)); }

void TDeferredClosing::Wait() {
    if (thread_.joinable()) thread_.join();
}

void TDeferredClosing::Start() {
    if (kept_.empty()) return;
    Wait();
    closing_ = std::move(kept_);
    kept_.clear();
    // Without a thread of their own, closed here and now.
    if (!StartThread(thread_, [files = &closing_] { CloseAll(*files); })) CloseAll(closing_);
}

void TDeferredClosing::Finish() {
    Wait();
    CloseAll(kept_);
}
