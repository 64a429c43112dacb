// The last closes of removed sources, made beside the window's thread.
#include "jobs/deferred_closing.h"

#include "jobs/in_parallel.h"

#include <utility>

namespace {

void CloseAll(std::vector<TFileDescriptor>& files) {
    InParallel(files.size(), [&](std::size_t i) { files[i].Close(); });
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
    try {
        thread_ = std::thread([files = &closing_] { CloseAll(*files); });
    } catch (...) {
        CloseAll(closing_);  // no thread to be had: closed here and now
    }
}

void TDeferredClosing::Finish() {
    Wait();
    CloseAll(kept_);
}
