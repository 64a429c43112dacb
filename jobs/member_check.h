// Reads an output back before its source goes, so a source is removed only when its output
// provably holds it.
#pragma once

#include "jobs/texts.h"

#include <cstdint>
#include <functional>
#include <optional>

struct TReadBackResult {
    bool stopped = false;                            // `goOn` said stop
    std::optional<texts::TReadBackProblem> problem;  // empty: exactly one member holding the data
    int error = 0;                                   // the errno of a failed read
};

// Inflates the gzip file open at `fd` from its start with zlib, independently of the component
// that wrote it, and compares its data with the CRC-32 and length that were read. After each
// piece it calls `goOn` with the count of file bytes read so far; false stops the check.
TReadBackResult VerifyMember(int fd, std::uint32_t crc, std::uint64_t length,
                             const std::function<bool(std::uint64_t done)>& goOn);
