// The component's workers and budget where the address space is capped: all of them while the
// room is ample, fewer as it shrinks, and never less than one worker on the least budget.
#include "component/deflater.h"
#include "jobs/component_fit.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

TEST(ComponentFit, AmpleRoomKeepsEveryProcessorAndTheDefaultBudget) {
    for (unsigned processors : {1u, 2u, 8u, 64u}) {
        const TComponentFit fit = FitComponent(4096 * kMiB, processors);
        EXPECT_EQ(fit.threads, static_cast<std::int32_t>(processors));
        EXPECT_EQ(fit.setting, kDeflaterDefaultSetting);
    }
}

TEST(ComponentFit, ShrinkingRoomTakesWorkersThenBudgetAndKeepsTheWindowsShare) {
    TComponentFit before = FitComponent(1024 * kMiB, 8);
    for (std::uint64_t room = 1024 * kMiB; room > 0; room -= 2 * kMiB) {
        const TComponentFit fit = FitComponent(room, 8);
        SCOPED_TRACE(room / kMiB);
        EXPECT_GE(fit.threads, 1);
        EXPECT_LE(fit.threads, before.threads);
        EXPECT_LE(fit.setting, before.setting);
        EXPECT_GE(fit.setting, kDeflaterMinimumSetting);
        // A budget below the default comes only with one worker.
        if (fit.setting < kDeflaterDefaultSetting) {
            EXPECT_EQ(fit.threads, 1);
        }
        // What is planned for the component, its budget at the least, leaves the window its share.
        if (fit.setting > kDeflaterMinimumSetting) {
            EXPECT_LE(std::uint64_t{static_cast<std::uint32_t>(fit.setting)} * 1024 + kWindowRoom, room);
        }
        before = fit;
    }
    EXPECT_EQ(before.threads, 1);
    EXPECT_EQ(before.setting, kDeflaterMinimumSetting);
    EXPECT_EQ(FitComponent(0, 8).threads, 1);
}

TEST(ComponentFit, TheProcessIsMeasured) {
    EXPECT_GE(ProcessorsToRunOn(), 1u);
    // The suite runs uncapped; a capped run would see less than its cap.
    if (const auto left = AddressSpaceLeft()) {
        EXPECT_GT(*left, 0u);
    }
}

}  // namespace
