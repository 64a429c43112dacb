// How far a batch is, by bytes, told from the sizes of its sources as each is opened.
#pragma once

#include <cstdint>

// The batch's sources are never looked at before their turn: a stat of every dropped path at the
// start could hang the window on a dead mount before the first file, where Cancel cannot reach.
// So each source's size is known only as it opens, and an item still to come is taken to be as
// big as the batch's items so far are on average. The estimate only ever rises, from 0 to 1.
class TBatchBytes {
public:
    void Start();
    // Item `index` of `count` takes its turn: the one before it is done, whatever it came to.
    void Item(std::uint32_t index, std::uint32_t count);
    // The item's source opens, with this many bytes (0 when it tells none).
    void Source(std::uint64_t size);
    // So much of the source under way has been read, from 0 to 1.
    void Reading(double fraction);
    // Where the batch is, from 0 to 1; never less than an earlier answer of this batch.
    double Value();

private:
    std::uint64_t passedBytes_ = 0;  // every item before the current one
    std::uint64_t currentSize_ = 0;
    double currentFraction_ = 0;
    std::uint32_t index_ = 0, count_ = 0;
    double reached_ = 0;
};
