// Reads an output back before its source goes, so a source is removed only when its output
// provably holds it.
#pragma once

#include "jobs/file_outcome.h"

#include <cstdint>
#include <functional>
#include <string>

// Inflates the gzip file open at `fd` from its start with zlib, independently of the component
// that wrote it, and compares its data with the CRC-32 and length that were read. After each
// piece it calls `goOn` with the count of file bytes read so far; false stops the check.
// Empty when the file is exactly one member holding the data; else the failure (ReadBack) that
// keeps the source at `sourcePath`, naming the output `outputName` and what was found. A check
// that `goOn` stopped is a read that could not be made (ECANCELED): the source stays, and the
// caller, whose `goOn` said stop, knows to say nothing of it.
TFileOutcome VerifyMember(int fd, std::uint32_t crc, std::uint64_t length,
                          const std::function<bool(std::uint64_t done)>& goOn, const std::string& sourcePath,
                          const std::string& outputName);
