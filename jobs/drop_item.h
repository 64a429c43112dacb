// A drop as the jobs take it: its items, and the handle that gives them.
#pragma once

#include <cstdint>
#include <string>

// One dropped item as the shell hands it over: a local path (bytes as the file system spells
// them), or something that is no local file, kept as the URL that was dropped.
struct TDroppedItem {
    std::string text;
    bool isLocalPath = true;
    // Why an item that is not a local path cannot be opened.
    enum class TRefusal { NotLocal, NotAPath, QueryOrFragment, NotAbsolute } refusal = TRefusal::NotLocal;
};

// The list of a drop. The batch that receives it owns it and finishes it when done.
class TDropHandle {
public:
    virtual ~TDropHandle() = default;
    virtual std::uint32_t Count() const = 0;
    virtual TDroppedItem Item(std::uint32_t index) const = 0;
    // False only when item `index` is surely no local path ending in ".gz", the one kind of item
    // that can be another item's output name. A handle that reads its items as they are asked
    // for answers this without reading the item whole, so a batch can start its first file
    // before it has read the rest of a long drop.
    virtual bool MayEndInGz(std::uint32_t index) const {
        const TDroppedItem item = Item(index);
        return item.isLocalPath && item.text.ends_with(".gz");
    }
    // Gives back the drop's resources; called once, when the batch ends.
    virtual void Finish() = 0;
};
