// A test of a few passes over memory that spares the compressor the bytes it could not shrink.
#include "component/module/stored_stretches.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace wemble::deflater {
namespace {

constexpr std::size_t kWindow = 32 * 1024;
// Below this many bytes the counts of 256 values are too few to tell even bytes from skewed.
constexpr std::size_t kMinJudged = 4 * 1024;
// A glance at the start rejects text and code at once, so that compressible data, which is
// where the compressor's time goes anyway, pays a thirty-second of a pass. Random bytes
// come out 20 standard deviations inside its bar.
constexpr std::size_t kGlance = 512;
// The probe's offsets are 32 bits; pieces are far smaller.
constexpr std::size_t kMaxJudged = std::size_t{1} << 31;

// The sum of c(c-1) over the byte counts, divided by n(n-1), estimates the chance that two
// bytes drawn apart are equal: 1/256 for even bytes, higher the more skewed. Its inverse
// bounds the bytes' entropy from below (collision entropy never exceeds Shannon's), so
// 1/250 means at least 7.96 bits a byte and a Huffman code saving under half a percent,
// which its table eats. Random grains of 16 KiB land 17 standard deviations inside.
constexpr std::uint64_t kEvenGlance = 128;  // the glance's loose bar: 7 bits a byte
constexpr std::uint64_t kEvenGrain = 250;

// sum c(c-1) over the counts of data[0..size).
std::uint64_t Collisions(const std::uint8_t* data, std::size_t size) noexcept {
    if (size <= kGlance) {
        // Too few bytes for stores to wait on each other; one small table is cheaper to clear.
        std::uint16_t counts[256] = {};
        for (std::size_t i = 0; i < size; ++i) ++counts[data[i]];
        std::uint64_t sum = 0;
        for (const std::uint64_t c : counts) sum += c * (c - (c > 0));
        return sum;
    }
    // Four tables, so that a run of one byte value does not wait on its own count's store.
    std::uint32_t counts[4][256] = {};
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++counts[0][data[i]];
        ++counts[1][data[i + 1]];
        ++counts[2][data[i + 2]];
        ++counts[3][data[i + 3]];
    }
    for (; i < size; ++i) ++counts[0][data[i]];
    std::uint64_t sum = 0;
    for (unsigned v = 0; v < 256; ++v) {
        const std::uint64_t c = std::uint64_t{counts[0][v]} + counts[1][v] + counts[2][v] + counts[3][v];
        sum += c * (c - (c > 0));
    }
    return sum;
}

bool Even(const std::uint8_t* data, std::size_t size, std::uint64_t bar) noexcept {
    return Collisions(data, size) * bar <= std::uint64_t{size} * (size - 1);
}

inline std::uint64_t Load64(const std::uint8_t* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Even bytes may still repeat (an encrypted record written twice, a random block copied),
// and matches would shrink those where a histogram sees nothing. Looking up every position
// would cost as much as compressing. Positions chosen by their own content fall on the same
// bytes in both copies of a repeat, and positions of one byte value are found by memchr at
// many bytes a cycle: one in 256 of even bytes, so a repeat of a kilobyte shows with
// near certainty, while one short enough to slip through would have saved little.
constexpr std::uint8_t kAnchorByte = 0;
constexpr unsigned kTableBits = 10;  // a window holds about 128 anchors
// Eight bytes of even data are equal by chance once in 2^64, so one repeat is a real one.
constexpr unsigned kRepeatsThatCount = 1;

// Anchors of one piece, kept from grain to grain so that each byte is looked at once.
class TRepeatProbe {
public:
    explicit TRepeatProbe(const std::uint8_t* base) noexcept : base_(base) {}

    // Whether data[0..size) repeats bytes from within the window before it or inside it;
    // with `sourceBefore`, only bytes at offsets below it (from base_) count as the source.
    bool Repeats(const std::uint8_t* data, std::size_t size, std::size_t sourceBefore = SIZE_MAX) noexcept {
        const std::size_t begin = static_cast<std::size_t>(data - base_);
        // The window before the grain is anchored too, unless an earlier grain did it.
        std::size_t from = std::max(scanned_, begin > kWindow ? begin - kWindow : 0);
        const std::size_t end = begin + size - std::min<std::size_t>(size, 7);
        unsigned found = 0;
        while (from < end) {
            const void* hit = std::memchr(base_ + from, kAnchorByte, end - from);
            if (!hit) break;
            const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base_);
            const std::uint64_t word = Load64(base_ + at);
            const std::uint32_t hash = static_cast<std::uint32_t>((word * 0x9E3779B97F4A7C15u) >> (64 - kTableBits));
            std::uint32_t& slot = table_[hash];
            // Entries from before the window are told apart by their distance, not cleared.
            // An anchor met again (after a look ahead) finds itself, which is no repeat.
            if (slot != 0 && at >= begin && slot - 1 < at && at - (slot - 1) <= kWindow && slot - 1 < sourceBefore &&
                Load64(base_ + slot - 1) == word && ++found >= kRepeatsThatCount) {
                scanned_ = at;
                return true;
            }
            slot = static_cast<std::uint32_t>(at + 1);
            // Past the word, so that a run of the anchor byte (in the window before a grain,
            // which nothing has judged) costs a look-up per word, not per byte.
            from = at + 8;
        }
        scanned_ = std::max(scanned_, end);
        return false;
    }

    // Whether data[0..size) repeats bytes at offsets below `before`. A look ahead of the
    // grains judged so far, which leaves them to be scanned again when their turn comes: the
    // repeats it does not count (of bytes at or past `before`) still count for them.
    bool CopiesBefore(const std::uint8_t* data, std::size_t size, std::size_t before) noexcept {
        const std::size_t scanned = scanned_;
        const bool copies = Repeats(data, size, before);
        scanned_ = scanned;
        return copies;
    }

private:
    const std::uint8_t* base_;
    std::size_t scanned_ = 0;
    std::uint32_t table_[1u << kTableBits] = {};  // 1 + an anchor's offset from base_; 0 is empty
};

bool Judge(const std::uint8_t* data, std::size_t size, TRepeatProbe& probe) noexcept {
    if (size < kMinJudged) return false;
    if (!Even(data, kGlance, kEvenGlance)) return false;
    if (!Even(data, size, kEvenGrain)) return false;
    return !probe.Repeats(data, size);
}

}  // namespace

bool LooksIncompressible(const std::uint8_t* data, std::size_t size) noexcept {
    if (size >= kMaxJudged) return false;
    TRepeatProbe probe(data);
    return Judge(data, size, probe);
}

std::size_t FindStretches(const std::uint8_t* data, std::size_t size, TStretch* stretches,
                          std::size_t capacity) noexcept {
    if (capacity < 2 || size >= kMaxJudged) return 0;
    TRepeatProbe probe(data);
    std::size_t count = 0;
    for (std::size_t at = 0; at < size; at += kStretchGrain) {
        const std::size_t grain = std::min(kStretchGrain, size - at);
        // One slot is kept for a compressed rest when the table runs full.
        bool stored = count + 1 < capacity || (count > 0 && stretches[count - 1].stored);
        if (stored) stored = Judge(data + at, grain, probe);
        std::size_t begin = at;
        std::size_t length = grain;
        // Each compressed stretch starts without history, so one that copies bytes of the
        // stored stretch before it (a compressed file packed twice, a near copy after a small
        // header) would lose every match it has there. Only its first window can reach back
        // into the stored bytes; where it does, the stored stretch hands its last window over
        // to be compressed with it. Finding out costs a memchr pass over one window at each
        // edge from stored to compressed, and nothing where no grain is stored.
        if (!stored && count > 0 && stretches[count - 1].stored &&
            probe.CopiesBefore(data + at, std::min(kWindow, size - at), at)) {
            TStretch& last = stretches[count - 1];
            const std::size_t back = std::min(last.size, kWindow);
            last.size -= back;
            begin -= back;
            length += back;
            if (last.size == 0) --count;  // then the compressed stretch before it takes these bytes
        }
        if (count > 0 && stretches[count - 1].stored == stored) {
            stretches[count - 1].size += length;
            continue;
        }
        if (count == capacity) {
            stretches[count - 1].size += length;  // only ever a compressed rest, by the slot kept
            continue;
        }
        stretches[count++] = TStretch{begin, length, stored};
    }
    const bool anyStored = std::any_of(stretches, stretches + count, [](const TStretch& s) { return s.stored; });
    return anyStored ? count : 0;
}

std::size_t WriteStoredBlocks(const std::uint8_t* data, std::size_t size, std::uint8_t* out, bool final) noexcept {
    std::uint8_t* const start = out;
    while (size > 0) {
        const std::size_t length = std::min(size, kStoredBlockMax);
        const bool last = length == size;
        WriteStoredHeader(length, final && last, out);
        std::memcpy(out + 5, data, length);
        out += 5 + length;
        data += length;
        size -= length;
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace wemble::deflater
