// The reserve operator new falls back on: an allocation that finds the address space used up
// gets the reserve and succeeds, once; the next fails as usual; a retake after room came back
// makes the fall-back good again. Run in a child, whose address space is capped.
#include "shell/shortage_reserve.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <vector>

namespace {

constexpr std::size_t kMiB = 1u << 20;

std::size_t MappedNow() {
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    unsigned long long pages = 0;
    if (statm) {
        if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Maps 1 MiB blocks until the cap refuses one; gives them back on request.
struct TFiller {
    std::vector<void*> blocks;
    void Fill() {
        for (;;) {
            void* block = ::mmap(nullptr, kMiB, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (block == MAP_FAILED) return;
            blocks.push_back(block);
        }
    }
    void Free(std::size_t count) {
        for (; count > 0 && !blocks.empty(); --count) {
            ::munmap(blocks.back(), kMiB);
            blocks.pop_back();
        }
    }
};

bool Allocates(std::size_t bytes) {
    try {
        // Called by name: a new-expression whose memory goes unused may be left out altogether.
        void* memory = ::operator new(bytes);
        ::operator delete(memory);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The child's steps, each a bit of its exit status when it went wrong.
int Steps() {
    struct rlimit space {MappedNow() + 64 * kMiB, MappedNow() + 64 * kMiB};
    if (::setrlimit(RLIMIT_AS, &space) != 0) return 64;
    int wrong = 0;
    TShortageReserve reserve(8 * kMiB);
    TFiller filler;
    filler.Fill();
    // Allocations large enough to be mapped on their own, so that only the reserve holds room.
    if (!Allocates(2 * kMiB)) wrong |= 1;
    filler.Fill();
    if (Allocates(2 * kMiB)) wrong |= 2;  // the reserve is spent
    filler.Free(16);
    TShortageReserve::Retake();
    filler.Fill();
    if (!Allocates(2 * kMiB)) wrong |= 4;
    return wrong;
}

TEST(ShortageReserve, GivesAnAllocationRoomOnceUntilRetaken) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address space cannot be capped under a sanitizer";
#endif
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(Steps());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    const int wrong = WEXITSTATUS(status);
    EXPECT_EQ(wrong & 64, 0) << "the cap could not be set";
    EXPECT_EQ(wrong & 1, 0) << "the allocation that found no room was not given the reserve";
    EXPECT_EQ(wrong & 2, 0) << "a spent reserve still gave room";
    EXPECT_EQ(wrong & 4, 0) << "the reserve was not taken again";
}

}  // namespace
