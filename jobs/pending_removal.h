// A source to be deleted while it waits for its group's durability step, and how it reaches the
// removal queue from the job that sealed its output.
#pragma once

#include "jobs/output_file.h"
#include "jobs/source_file.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <utility>

// What a source to be deleted keeps while it waits for its group's sync: its folder and identity,
// and its output (named by the queue, and kept open), with the CRC-32 and length it must hold.
// The window's thread fills it in; a group's step writes only `synced`, `syncError` and
// `folderSyncFailed`, and the window's thread reads them again only once it has waited for it.
struct TPendingRemoval {
    std::unique_ptr<TSourceFile> source;
    std::unique_ptr<TOutputFile> output;
    std::uint32_t crc = 0;
    std::uint64_t length = 0;
    std::pair<dev_t, ino_t> folderIdentity;  // of its folder, which may be open under several descriptors
    std::size_t folder = 0;                  // its folder among the group's
    bool synced = false;                     // the output's sync is made (maybe by the group before's step)
    int syncError = 0;                       // of the output's sync, else of its folder's: the source stays
    bool folderSyncFailed = false;           // syncError is its folder's
};

// A list, so that a source joins its group by a splice, which cannot fail: its node is made
// before its output takes its name (TSealedOutput).
using TRemovalGroup = std::list<std::unique_ptr<TPendingRemoval>>;

// A file whose output is complete and sealed (its attributes carried, its mode and owner set) but
// has no name yet, and whose source is to go once that output is durable: on its way from the job
// (TFileJob) through the batch to the removal queue, which names the output and adds it to the
// group gathering in one step (TRemovalQueue::AfterFile). A plain value: dropped on the way, its
// output vanishes unnamed and its source stays.
struct TSealedOutput {
    TRemovalGroup removal;  // of one

    TPendingRemoval& Waiting() const { return *removal.front(); }
};
