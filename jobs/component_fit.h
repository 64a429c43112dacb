// How many workers and how large a budget the component is given where the address space is capped.
#pragma once

#include <cstdint>
#include <optional>

// What the component is set to: its workers (0: one per processor, its own default) and its
// budget in KiB, as put_Threads and put_Setting take them.
struct TComponentFit {
    std::int32_t threads = 0;
    std::int32_t setting = 0;
};

// Address space the window keeps for itself beside a component sized by FitComponent: its
// painting (images of the window, its bars and boxes, the paint threads' work) and the boxes
// of a failing batch, which take their memory only when shown. Measured: a window that kept
// less ran out inside Qt's painting, which cannot survive it.
constexpr std::uint64_t kWindowRoom = 40ull << 20;

// The component's settings for `room` bytes of address space still free, on `processors`
// processors: as many workers as fit beside kWindowRoom at the default budget, and where not
// even one does, one worker on what budget fits (the component's least at the very least).
// Estimated from the component's contract: the budget, each worker beyond two one slot more
// of a quarter of the budget, two slots more from four workers on, and for every thread its
// stack and compressor.
TComponentFit FitComponent(std::uint64_t room, unsigned processors) noexcept;

// The processors this process may run on (its CPU affinity), as the component counts them.
unsigned ProcessorsToRunOn() noexcept;

// The address space this process may still map under its cap; nothing where there is no cap.
std::optional<std::uint64_t> AddressSpaceLeft() noexcept;
