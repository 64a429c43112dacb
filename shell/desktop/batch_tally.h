// What a batch came to, file by file, and how the desktop's notification puts it in words.
#pragma once

#include <QString>

#include <cstdint>

// A file is compressed once its output took its name and, when its source was to go, its source
// went; it failed when it got a warning. Files a cancel left untouched are neither.
struct TBatchTally {
    unsigned compressed = 0;
    unsigned failed = 0;
    bool canceled = false;
    // The compressed files' sources and outputs, in bytes: what was saved is the difference.
    std::uint64_t sourceBytes = 0;
    std::uint64_t outputBytes = 0;

    // "Compression finished" or "Compression canceled".
    QString Summary() const;
    // "3 files compressed, 212 MB saved, 1 failed"; after a cancel, what the rest became is said too.
    QString Body() const;
    // A size as a file manager shows it, in powers of 1000 to three figures: "212 MB", "2.4 GB".
    static QString SizeText(std::uint64_t bytes);
};
