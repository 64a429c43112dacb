// Reads a published gzip file back, so a source is removed only when its output provably holds it.
#pragma once

#include <cstdint>
#include <string>

// Inflates `name` with zlib, independently of the component that wrote it. Empty when it is
// exactly one gzip member whose data have the given CRC-32 and length; else the reason.
std::string VerifyMember(const std::string& name, std::uint32_t crc, std::uint64_t length);
