// The launcher's progress during a batch and the notification after it, from the jobs' own outcomes.
#include "shell/desktop/batch_desktop.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QStringList>

#include <sys/stat.h>

#include <algorithm>

namespace {

// A file: URI of a path as the file system spells it: bytes that are not UTF-8 stay escapes.
QString FileUri(const std::string& path) {
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QStringLiteral("file://") + QString::fromLatin1(bytes.toPercentEncoding("/"));
}

}  // namespace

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
    sourceSizes_.clear();
    outputs_.clear();
    // What the notification service offers is asked now, for the notification at the end.
    bus_.AskCapabilities();
    startedAt_ = clock_();
    lastSent_ = -1;
}

void TBatchDesktop::SourceStarts(const std::string& path, std::uint64_t size) {
    bytes_.Source(size);
    if (running_) sourceSizes_[path] = size;
}

void TBatchDesktop::FileCompressed(const std::string& path) {
    ++tally_.compressed;
    std::string output = path + ".gz";
    const auto source = sourceSizes_.find(path);
    // A source that told no size (procfs and the like) is left out of what was saved; the output
    // was just made beside it, so asking for its size cannot hang on a dead mount.
    struct stat made {};
    if (source != sourceSizes_.end() && source->second > 0 && ::stat(output.c_str(), &made) == 0) {
        tally_.sourceBytes += source->second;
        tally_.outputBytes += static_cast<std::uint64_t>(made.st_size);
    }
    if (source != sourceSizes_.end()) sourceSizes_.erase(source);
    outputs_.push_back(std::move(output));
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
    if (clock_() - startedAt_ > kLongBatchMs && !watched) {
        QStringList uris;
        uris.reserve(static_cast<qsizetype>(outputs_.size()));
        for (const std::string& output : outputs_) uris << FileUri(output);
        bus_.Notify(tally_.Summary(), tally_.Body(), uris);
    }
    sourceSizes_.clear();
    outputs_.clear();
}
