// A drop made of a fixed list of items, as the tests and the runner hand the batch.
#pragma once

#include "jobs/drop_item.h"

#include <vector>

class TListDrop : public TDropHandle {
public:
    explicit TListDrop(std::vector<TDroppedItem> items) : items_(std::move(items)) {}
    std::uint32_t Count() const override { return static_cast<std::uint32_t>(items_.size()); }
    TDroppedItem Item(std::uint32_t i) const override { return items_.at(i); }
    void Finish() override { ++finished; }
    int finished = 0;

private:
    std::vector<TDroppedItem> items_;
};
