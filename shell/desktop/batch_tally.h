// What a batch came to, file by file, and how the desktop's notification puts it in words.
#pragma once

#include <QString>

// A file is compressed once its output took its name and, when its source was to go, its source
// went; it failed when it got a warning. Files a cancel left untouched are neither.
struct TBatchTally {
    unsigned compressed = 0;
    unsigned failed = 0;
    bool canceled = false;

    // "Compression finished" or "Compression canceled".
    QString Summary() const;
    // "3 files compressed, 1 failed"; after a cancel, what the rest became is said too.
    QString Body() const;
};
