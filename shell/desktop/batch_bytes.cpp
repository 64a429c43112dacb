// The estimate of a batch's progress by bytes, from the sizes seen so far.
#include "shell/desktop/batch_bytes.h"

#include <algorithm>

void TBatchBytes::Start() { *this = TBatchBytes(); }

void TBatchBytes::Item(std::uint32_t index, std::uint32_t count) {
    passedBytes_ += currentSize_;
    currentSize_ = 0;
    currentFraction_ = 0;
    index_ = index;
    count_ = count;
}

void TBatchBytes::Source(std::uint64_t size) {
    // A source opened again for the same item (after a want of descriptors) starts over.
    currentSize_ = size;
    currentFraction_ = 0;
}

void TBatchBytes::Reading(double fraction) {
    // The read bar also shows the read-back of outputs before their removal, between two sources:
    // what it says then may be less than before, which Value() never shows.
    currentFraction_ = std::clamp(fraction, 0.0, 1.0);
}

double TBatchBytes::Value() {
    if (count_ == 0) return reached_;
    const double known = static_cast<double>(passedBytes_ + currentSize_);
    const double seenItems = static_cast<double>(index_) + 1;
    const double leftItems = static_cast<double>(count_ - index_ - 1);
    double value;
    if (known > 0) {
        const double done = static_cast<double>(passedBytes_) + currentFraction_ * static_cast<double>(currentSize_);
        value = done / (known + leftItems * known / seenItems);
    } else {
        // Nothing with bytes yet (empty files, folders): items are all there is to go by.
        value = (static_cast<double>(index_) + currentFraction_) / static_cast<double>(count_);
    }
    reached_ = std::clamp(value, reached_, 1.0);
    return reached_;
}
