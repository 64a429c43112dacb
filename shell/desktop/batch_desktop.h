// A batch as the desktop sees it: the launcher's progress while it runs, a notification when a
// long one ends unwatched.
#pragma once

#include "shell/desktop/batch_bytes.h"
#include "shell/desktop/batch_tally.h"
#include "shell/desktop/desktop_bus.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// The window calls it on its own thread, from the jobs' view calls; the jobs know nothing of it.
class TBatchDesktop {
public:
    // Milliseconds from any fixed start; a test may give a clock of its own.
    using TClock = std::function<std::int64_t()>;
    // A batch shorter than this ends under the user's eyes or nearly: no notification.
    static constexpr std::int64_t kLongBatchMs = 10'000;
    // The launcher's progress moves at most this often: a dock repaints for every signal.
    static constexpr std::int64_t kLauncherIntervalMs = 250;

    TBatchDesktop();
    void SetClock(TClock clock) { clock_ = std::move(clock); }

    void Starts();
    void ItemStarts(std::uint32_t index, std::uint32_t count) { bytes_.Item(index, count); }
    void SourceStarts(const std::string& path, std::uint64_t size);
    // `path` is the source's, as SourceStarts had it; its output is beside it.
    void FileCompressed(const std::string& path);
    void FileFailed() { ++tally_.failed; }
    // The read bar as the window shows it, paced as the window's display is.
    void ReadShown(std::int32_t position, std::int32_t maximum);
    // `watched`: whether the user has the window in front of them as the batch ends.
    void Ends(bool canceled, bool watched);

private:
    TClock clock_;
    TDesktopBus bus_;
    TBatchBytes bytes_;
    TBatchTally tally_;
    // Each source's size from its opening until its file is done (a removal comes a group later).
    std::unordered_map<std::string, std::uint64_t> sourceSizes_;
    std::vector<std::string> outputs_;  // what "Show in Folder" shows
    bool running_ = false;
    std::int64_t startedAt_ = 0;
    std::int64_t lastSentAt_ = 0;
    double lastSent_ = -1;  // none sent in this batch yet
};
