// A source to be deleted while it waits for its group's durability step.
#pragma once

#include "jobs/output_file.h"
#include "jobs/source_file.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// What a source to be deleted keeps while it waits for its group's sync: its folder and identity,
// and the published output, still open, with the CRC-32 and length it must hold.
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

using TRemovalGroup = std::vector<std::unique_ptr<TPendingRemoval>>;
