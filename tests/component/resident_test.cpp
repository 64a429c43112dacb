// Slot memory made resident ahead of use: pages there before the first write, kept, given back.
#include "component/module/parallel_engine.h"
#include "component/module/resident_buffer.h"
#include "support/component_test_support.h"

#include <gtest/gtest.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace wemble::deflater {
namespace {

using test::Crc32;
using test::InflateRaw;
using test::MakeContent;
using test::TBytes;
using test::TContent;

constexpr std::size_t kPage = 4096;

// Which of the buffer's first `bytes` are resident, a page to an entry, as the kernel says.
std::vector<bool> ResidentPages(const TResidentBuffer& buffer, std::size_t bytes) {
    std::vector<unsigned char> flags((bytes + kPage - 1) / kPage);
    EXPECT_EQ(::mincore(buffer.Data(), bytes, flags.data()), 0);
    std::vector<bool> resident;
    for (unsigned char flag : flags) resident.push_back((flag & 1) != 0);
    return resident;
}

// Whether this kernel populates on request (5.14 on); on an older one the pages come with their
// first writes, as they always did, and there is nothing to see.
bool KernelPopulates() {
    void* page = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const bool populates = page != MAP_FAILED && ::madvise(page, kPage, MADV_POPULATE_WRITE) == 0;
    if (page != MAP_FAILED) ::munmap(page, kPage);
    return populates;
}

// Counts this thread's page faults taken as traps by its own code, not those a request to
// populate makes on its behalf (which the thread's usage counts alike). -1 when the system
// gives no such counter (a sandbox that refuses perf_event_open).
class TTrappedFaults {
public:
    TTrappedFaults() {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_SOFTWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_SW_PAGE_FAULTS_MIN;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~TTrappedFaults() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Available() const { return fd_ >= 0; }
    long Count() const {
        long long count = -1;
        if (fd_ < 0 || ::read(fd_, &count, sizeof count) != sizeof count) return -1;
        return static_cast<long>(count);
    }

private:
    int fd_ = -1;
};

// Made resident up to what was asked and no further, bytes kept as later calls reach further,
// and pages given back past an offset read as zero until made resident again.
TEST(TResidentBufferTest, PagesAreResidentAsFarAsAskedAndGivenBackPastAnOffset) {
    if (!KernelPopulates()) GTEST_SKIP() << "this kernel cannot populate pages on request";
    constexpr std::size_t kSize = 64 * kPage;
    TResidentBuffer buffer(kSize, TResidentBuffer::TPages::Small);
    ASSERT_GE(buffer.Capacity(), kSize);
    std::vector<bool> resident = ResidentPages(buffer, kSize);
    EXPECT_EQ(std::count(resident.begin(), resident.end(), true), 0);

    buffer.Prepare(10 * kPage + 1);  // a byte into the eleventh page takes it whole
    resident = ResidentPages(buffer, kSize);
    for (std::size_t page = 0; page < resident.size(); ++page) EXPECT_EQ(resident[page], page < 11) << page;

    std::fill(buffer.Data(), buffer.Data() + 11 * kPage, std::uint8_t{0x5A});
    buffer.Prepare(40 * kPage);
    buffer.Prepare(20 * kPage);  // less than is resident: nothing changes
    resident = ResidentPages(buffer, kSize);
    for (std::size_t page = 0; page < resident.size(); ++page) EXPECT_EQ(resident[page], page < 40) << page;
    EXPECT_TRUE(std::all_of(buffer.Data(), buffer.Data() + 11 * kPage, [](std::uint8_t b) { return b == 0x5A; }));

    buffer.GiveBack(5 * kPage + 1);  // the sixth page is still in use: from the seventh on
    resident = ResidentPages(buffer, kSize);
    for (std::size_t page = 0; page < resident.size(); ++page) EXPECT_EQ(resident[page], page < 6) << page;
    EXPECT_TRUE(std::all_of(buffer.Data(), buffer.Data() + 6 * kPage, [](std::uint8_t b) { return b == 0x5A; }));

    buffer.Prepare(8 * kPage);
    resident = ResidentPages(buffer, kSize);
    for (std::size_t page = 0; page < resident.size(); ++page) EXPECT_EQ(resident[page], page < 8) << page;
    // Read last: reading maps pages too.
    EXPECT_TRUE(std::all_of(buffer.Data() + 6 * kPage, buffer.Data() + 11 * kPage, [](std::uint8_t b) { return b == 0; }));
}

// A file whose length is told fills its pieces without faulting their pages in one by one on
// the caller's thread, from the first file on; the body is still the input's.
TEST(TResidentBufferTest, TheCallerFillsPiecesWithoutFaultingTheirPages) {
#ifdef WEMBLE_SANITIZED
    // Its copies fault in the pages of the sanitizer's own shadow memory, which nothing prepares.
    GTEST_SKIP() << "a sanitizer's shadow memory takes faults of its own";
#endif
    if (!KernelPopulates()) GTEST_SKIP() << "this kernel cannot populate pages on request";
    TEngineConfig config;
    config.threads = 2;
    const TEngineLayout layout = PlanLayout(config);
    // More pieces than slots, so that slots are filled again within the file.
    const TBytes data = MakeContent(TContent::Text, 5 * layout.pieceSize + 12345, 9);
    config.lengthHint = data.size();

    TTrappedFaults trapped;
    if (!trapped.Available()) GTEST_SKIP() << "no page fault counter here";
    TParallelEngine engine;
    ASSERT_EQ(engine.Begin(config), S_OK);
    const long before = trapped.Count();
    for (std::size_t at = 0; at < data.size(); at += 8000)
        ASSERT_EQ(engine.Write(data.data() + at, std::min<std::size_t>(8000, data.size() - at)), S_OK);
    const long faults = trapped.Count() - before;
    // Left to the copies, every page of the input takes a fault; a few are the thread's own.
    EXPECT_LT(faults, static_cast<long>(data.size() / kPage / 10)) << "of " << data.size() / kPage << " pages";

    ASSERT_EQ(engine.Finish(), S_OK);
    ASSERT_EQ(engine.Complete(), S_OK);
    TBytes body;
    std::vector<std::uint8_t> chunk(8000);
    for (std::size_t done = chunk.size(); done == chunk.size();) {
        ASSERT_EQ(engine.Read(chunk.data(), chunk.size(), done), S_OK);
        body.insert(body.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(done));
    }
    bool complete = false;
    EXPECT_TRUE(InflateRaw(body, complete) == data);
    EXPECT_TRUE(complete);
    EXPECT_EQ(engine.Crc(), Crc32(data));
}

}  // namespace
}  // namespace wemble::deflater
