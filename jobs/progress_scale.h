// Byte counts of any size on a progress bar's 32-bit range.
#pragma once

#include <cstdint>

// Maps 64-bit byte counts onto a progress bar's 32-bit range by a fixed shift per file.
class TProgressScale {
public:
    explicit TProgressScale(std::uint64_t max) {
        while ((max >> shift_) > static_cast<std::uint64_t>(INT32_MAX)) ++shift_;
    }
    std::int32_t operator()(std::uint64_t value) const { return static_cast<std::int32_t>(value >> shift_); }

private:
    unsigned shift_ = 0;
};
