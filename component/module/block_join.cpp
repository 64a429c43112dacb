// Walks DEFLATE blocks by table look-up and reopens a finished stream so another can follow it.
#include "component/module/block_join.h"

#include <array>
#include <bit>
#include <cstring>

namespace wemble::deflater {
namespace {

static_assert(std::endian::native == std::endian::little, "the bit reader loads words as little-endian");

// One table entry: bits 0-7 how many bits the symbol takes with its extra bits (so nothing but
// the count is needed to skip it), bits 8-9 its kind, bits 10-15 a subtable's index width,
// bits 16-31 the symbol or the subtable's offset.
constexpr std::uint32_t kLiteral = 0, kLength = 1, kEndOfBlock = 2, kLink = 3;
constexpr std::uint32_t kInvalid = (kLink << 8) | (0xFFFFu << 16);
// Every dynamic block builds its tables afresh, so a wider primary table costs more to fill
// than its fewer trips into subtables save; on libdeflate's output 10 bits walk fastest.
constexpr unsigned kLitlenBits = 10, kDistBits = 9, kCodeLenBits = 7;

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class TAlphabet { Litlen, Dist, CodeLen };

std::uint32_t Entry(TAlphabet alphabet, unsigned symbol, unsigned length) {
    switch (alphabet) {
    case TAlphabet::Litlen:
        if (symbol < 256) return length | (kLiteral << 8);
        if (symbol == 256) return length | (kEndOfBlock << 8);
        if (symbol < 286) return (length + kLengthExtra[symbol - 257]) | (kLength << 8);
        return kInvalid;
    case TAlphabet::Dist:
        return symbol < 30 ? length + kDistExtra[symbol] : kInvalid;
    case TAlphabet::CodeLen:
        return length | (symbol << 16);
    }
    return kInvalid;
}

// A table of the bytes reversed, so that reversing a code is two look-ups, not a loop per bit:
// every symbol of every block's tables is reversed once.
constexpr auto kReversedBytes = [] {
    std::array<std::uint8_t, 256> reversed{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned result = 0;
        for (unsigned bit = 0; bit < 8; ++bit) result |= ((byte >> bit) & 1) << (7 - bit);
        reversed[byte] = static_cast<std::uint8_t>(result);
    }
    return reversed;
}();

inline unsigned Reverse(unsigned code, unsigned length) {
    const unsigned reversed16 = (unsigned{kReversedBytes[code & 0xFF]} << 8) | kReversedBytes[(code >> 8) & 0xFF];
    return reversed16 >> (16 - length);
}

// Canonical Huffman decoding table with one level of subtables for codes longer than the
// primary width. Incomplete codes are accepted (a lone distance code is legal); their holes
// decode as invalid and fail the walk only if a stream actually lands in one.
bool BuildTable(const std::uint8_t* lengths, unsigned count, unsigned primaryBits, TAlphabet alphabet,
                std::vector<std::uint32_t>& table) {
    unsigned perLength[16] = {};
    for (unsigned i = 0; i < count; ++i) ++perLength[lengths[i]];
    perLength[0] = 0;
    int left = 1;
    unsigned maxLength = 0;
    for (unsigned len = 1; len < 16; ++len) {
        left = (left << 1) - static_cast<int>(perLength[len]);
        if (left < 0) return false;  // over-subscribed
        if (perLength[len]) maxLength = len;
    }
    unsigned next[16] = {};
    unsigned code = 0;
    for (unsigned len = 1; len < 16; ++len) {
        code = (code + perLength[len - 1]) << 1;
        next[len] = code;
    }
    const unsigned primarySize = 1u << primaryBits;
    const unsigned subBits = maxLength > primaryBits ? maxLength - primaryBits : 0;
    // A complete code (libdeflate's always are, but for a lone distance code) writes every
    // entry, so only an incomplete one needs its holes marked first; of a complete one, only the
    // prefixes of longer codes, which must read as invalid until their subtable is made, and not
    // as what the previous block left there.
    if (left == 0) {
        table.resize(primarySize, kInvalid);
        if (subBits > 0) {
            unsigned first[16];
            std::memcpy(first, next, sizeof first);
            for (unsigned symbol = 0; symbol < count; ++symbol) {
                const unsigned len = lengths[symbol];
                if (len > primaryBits) table[Reverse(first[len]++, len) & (primarySize - 1)] = kInvalid;
            }
        }
    } else {
        table.assign(primarySize, kInvalid);
    }
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        const unsigned len = lengths[symbol];
        if (!len) continue;
        const unsigned reversed = Reverse(next[len]++, len);
        const std::uint32_t entry = Entry(alphabet, symbol, len);
        if (len <= primaryBits) {
            for (unsigned i = reversed; i < primarySize; i += 1u << len) table[i] = entry;
            continue;
        }
        const unsigned prefix = reversed & (primarySize - 1);
        std::size_t offset;
        if (table[prefix] == kInvalid) {
            offset = table.size();
            table.resize(offset + (std::size_t{1} << subBits), kInvalid);
            table[prefix] = (kLink << 8) | (subBits << 10) | static_cast<std::uint32_t>(offset << 16);
        } else {
            offset = table[prefix] >> 16;
        }
        for (unsigned i = reversed >> primaryBits; i < (1u << subBits); i += 1u << (len - primaryBits))
            table[offset + i] = entry;
    }
    return true;
}

inline std::uint32_t Lookup(const std::uint32_t* table, unsigned primaryBits, std::uint64_t bits) {
    std::uint32_t entry = table[bits & ((1u << primaryBits) - 1)];
    if (((entry >> 8) & 3) == kLink && entry != kInvalid)
        entry = table[(entry >> 16) + ((bits >> primaryBits) & ((1u << ((entry >> 10) & 63)) - 1))];
    return entry;
}

inline unsigned Kind(std::uint32_t entry) { return (entry >> 8) & 3; }

}  // namespace

TBlockWalker::TBlockWalker() {
    std::uint8_t lengths[288];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    BuildTable(lengths, 288, kLitlenBits, TAlphabet::Litlen, fixedLitlen_);
    std::memset(lengths, 5, 32);
    BuildTable(lengths, 32, kDistBits, TAlphabet::Dist, fixedDist_);
    litlen_.reserve((1u << kLitlenBits) + 288 * 16);
    dist_.reserve((1u << kDistBits) + 30 * 64);
    lengths_.reserve(128);
}

namespace {

// At least 57 valid bits from `pos` on; bytes past the end read as zero, and the walk's limit
// checks reject any symbol that used them.
inline std::uint64_t Peek(const std::uint8_t* data, std::size_t size, std::uint64_t pos) {
    const std::size_t byte = pos >> 3;
    std::uint64_t word = 0;
    if (byte + 8 <= size) {
        std::memcpy(&word, data + byte, 8);
    } else {
        for (std::size_t i = byte; i < size; ++i) word |= std::uint64_t{data[i]} << (8 * (i - byte));
    }
    return word >> (pos & 7);
}

}  // namespace

bool TBlockWalker::WalkHuffmanTail(const std::uint32_t* litlen, const std::uint32_t* dist) noexcept {
    const std::uint64_t limit = std::uint64_t{size_} * 8;
    for (;;) {
        const std::uint64_t bits = Peek(data_, size_, pos_);
        const std::uint32_t entry = Lookup(litlen, kLitlenBits, bits);
        unsigned used = entry & 0xFF;
        switch (Kind(entry)) {
        case kLiteral:
            break;
        case kLength: {
            const std::uint32_t distance = Lookup(dist, kDistBits, bits >> used);
            if (Kind(distance) == kLink) return false;
            used += distance & 0xFF;
            break;
        }
        case kEndOfBlock:
            pos_ += used;
            return pos_ <= limit;
        default:
            return false;
        }
        pos_ += used;
        if (pos_ > limit) return false;
    }
}

bool TBlockWalker::WalkHuffmanBlock(const std::uint32_t* litlen, const std::uint32_t* dist) noexcept {
    // The hot loop: a refill without a branch (whole bytes topped up to at least 56 bits), and
    // literal or length told apart by masks rather than a jump that mispredicts on every mix.
    // Anything unusual (a subtable, the end of the block, a bad code) takes the careful way.
    if (size_ < 8) return WalkHuffmanTail(litlen, dist);
    const std::uint8_t* const begin = data_;
    const std::uint8_t* const fastEnd = data_ + size_ - 8;
    const std::uint8_t* in = begin + (pos_ >> 3);
    if (in > fastEnd) return WalkHuffmanTail(litlen, dist);
    std::uint64_t bits;
    std::memcpy(&bits, in, 8);
    in += 7;
    bits >>= pos_ & 7;
    unsigned avail = 56 - static_cast<unsigned>(pos_ & 7);
    for (;;) {
        if (in > fastEnd) break;
        std::uint64_t word;
        std::memcpy(&word, in, 8);
        bits |= word << avail;
        in += (63 - avail) >> 3;
        avail |= 56;

        const std::uint32_t entry = litlen[bits & ((1u << kLitlenBits) - 1)];
        unsigned used = entry & 0xFF;
        const std::uint32_t lengthMask = 0u - ((entry >> 8) & 1);
        const std::uint32_t distance = dist[(bits >> used) & ((1u << kDistBits) - 1)];
        if (((entry & 0x200) | (distance & lengthMask & 0x300)) != 0) {
            const std::uint32_t full = Lookup(litlen, kLitlenBits, bits);
            used = full & 0xFF;
            if (Kind(full) == kEndOfBlock) {
                pos_ = static_cast<std::uint64_t>(in - begin) * 8 - avail + used;
                return pos_ <= std::uint64_t{size_} * 8;
            }
            if (Kind(full) == kLink) return false;
            if (Kind(full) == kLength) {
                const std::uint32_t far = Lookup(dist, kDistBits, bits >> used);
                if (Kind(far) == kLink) return false;
                used += far & 0xFF;
            }
        } else {
            used += distance & lengthMask & 0xFF;
        }
        bits >>= used;
        avail -= used;
    }
    pos_ = static_cast<std::uint64_t>(in - begin) * 8 - avail;
    return WalkHuffmanTail(litlen, dist);
}

bool TBlockWalker::ReadDynamicTables() noexcept {
    const std::uint64_t limit = std::uint64_t{size_} * 8;
    auto take = [this](unsigned n) {
        const unsigned value = static_cast<unsigned>(Peek(data_, size_, pos_) & ((1u << n) - 1));
        pos_ += n;
        return value;
    };
    const unsigned litlenCount = take(5) + 257;
    const unsigned distCount = take(5) + 1;
    const unsigned codeLenCount = take(4) + 4;
    if (litlenCount > 286 || distCount > 30) return false;
    std::uint8_t codeLens[19] = {};
    for (unsigned i = 0; i < codeLenCount; ++i) codeLens[kCodeLenOrder[i]] = static_cast<std::uint8_t>(take(3));
    if (!BuildTable(codeLens, 19, kCodeLenBits, TAlphabet::CodeLen, lengths_)) return false;

    std::uint8_t lens[286 + 30] = {};
    const unsigned total = litlenCount + distCount;
    for (unsigned i = 0; i < total;) {
        if (pos_ > limit) return false;
        const std::uint32_t entry = lengths_[Peek(data_, size_, pos_) & ((1u << kCodeLenBits) - 1)];
        if (Kind(entry) == kLink) return false;
        pos_ += entry & 0xFF;
        const unsigned symbol = entry >> 16;
        if (symbol < 16) {
            lens[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        unsigned repeat;
        std::uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0) return false;
            value = lens[i - 1];
            repeat = 3 + take(2);
        } else if (symbol == 17) {
            repeat = 3 + take(3);
        } else {
            repeat = 11 + take(7);
        }
        if (i + repeat > total) return false;
        std::memset(lens + i, value, repeat);
        i += repeat;
    }
    if (pos_ > limit || lens[256] == 0) return false;
    if (!BuildTable(lens, litlenCount, kLitlenBits, TAlphabet::Litlen, litlen_) ||
        !BuildTable(lens + litlenCount, distCount, kDistBits, TAlphabet::Dist, dist_))
        return false;
    return true;
}

bool TBlockWalker::Walk(const std::uint8_t* data, std::size_t size, TStreamShape& shape) noexcept {
    try {
        data_ = data;
        size_ = size;
        pos_ = 0;
        const std::uint64_t limit = std::uint64_t{size} * 8;
        for (;;) {
            if (pos_ + 3 > limit) return false;
            const std::uint64_t start = pos_;
            const unsigned header = static_cast<unsigned>(Peek(data_, size_, pos_) & 7);
            pos_ += 3;
            switch (header >> 1) {
            case 0: {
                pos_ = (pos_ + 7) & ~std::uint64_t{7};
                const std::size_t at = pos_ >> 3;
                if (at + 4 > size) return false;
                const unsigned len = data[at] | (data[at + 1] << 8);
                const unsigned nlen = data[at + 2] | (data[at + 3] << 8);
                if ((len ^ 0xFFFFu) != nlen) return false;
                pos_ += 32 + std::uint64_t{len} * 8;
                if (pos_ > limit) return false;
                break;
            }
            case 1:
                if (!WalkHuffmanBlock(fixedLitlen_.data(), fixedDist_.data())) return false;
                break;
            case 2:
                if (!ReadDynamicTables() || !WalkHuffmanBlock(litlen_.data(), dist_.data())) return false;
                break;
            default:
                return false;
            }
            if (header & 1) {
                shape.finalHeaderBit = start;
                shape.endBit = pos_;
                return true;
            }
        }
    } catch (...) {
        return false;  // only a table could fail to grow; the caller falls back
    }
}

std::size_t ReopenStream(std::uint8_t* buffer, std::size_t size, const TStreamShape& shape) noexcept {
    (void)size;
    const std::uint64_t header = shape.finalHeaderBit;
    buffer[header >> 3] &= static_cast<std::uint8_t>(~(1u << (header & 7)));
    // A non-final stored block's three header bits go at the end, then padding to a byte: all
    // zero, so clearing everything from the end bit on writes them.
    const std::uint64_t end = shape.endBit;
    const std::size_t padded = static_cast<std::size_t>((end + 3 + 7) / 8);
    std::size_t byte = static_cast<std::size_t>(end >> 3);
    if (end & 7) buffer[byte++] &= static_cast<std::uint8_t>((1u << (end & 7)) - 1);
    for (; byte < padded; ++byte) buffer[byte] = 0;
    buffer[padded] = 0x00;
    buffer[padded + 1] = 0x00;
    buffer[padded + 2] = 0xFF;
    buffer[padded + 3] = 0xFF;
    return padded + 4;
}

}  // namespace wemble::deflater
