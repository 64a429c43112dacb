// The launcher's progress during a batch and the notification after it, from the jobs' own outcomes.
#include "shell/desktop/batch_desktop.h"

#include <QElapsedTimer>

#include <algorithm>

TBatchDesktop::TBatchDesktop()
    : clock_([timer = [] {
          QElapsedTimer t;
          t.start();
          return t;
      }()] { return timer.elapsed(); }) {}

void TBatchDesktop::Starts() {
    running_ = true;
    bytes_.Start();
    tally_ = {};
    startedAt_ = clock_();
    lastSent_ = -1;
}

void TBatchDesktop::ReadShown(std::int32_t position, std::int32_t maximum) {
    if (!running_) return;
    if (maximum > 0) bytes_.Reading(static_cast<double>(position) / maximum);
    const double value = bytes_.Value();
    const std::int64_t now = clock_();
    // The first showing of a batch goes at once, so that the launcher shows a batch under way.
    if (lastSent_ >= 0 && (value == lastSent_ || now - lastSentAt_ < kLauncherIntervalMs)) return;
    bus_.LauncherProgress(value, true);
    lastSent_ = value;
    lastSentAt_ = now;
}

void TBatchDesktop::Ends(bool canceled, bool watched) {
    if (!running_) return;
    running_ = false;
    // A whole batch is all done, whatever its items came to; a canceled one stays where it was
    // last shown.
    bus_.LauncherProgress(canceled ? std::max(lastSent_, 0.0) : 1.0, false);
    tally_.canceled = canceled;
    if (clock_() - startedAt_ > kLongBatchMs && !watched) bus_.Notify(tally_.Summary(), tally_.Body());
}
