// Fuzzes the component and the gzip framing: random data in random pieces, with Revert or Release
// at random points; every member that completes must inflate to exactly the bytes written.
#include "component/deflater.h"
#include "platform/com.h"
#include "jobs/gzip_member.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One component for the whole run, as the program keeps one for its whole life.
IDeflater* Component() {
    static IDeflater* component = [] {
        CoInitialize(nullptr);
        IDeflater* created = nullptr;
        if (FAILED(CoCreateInstance(CLSID_Deflater, nullptr, CLSCTX_INPROC_SERVER, IID_IDeflater,
                                    reinterpret_cast<void**>(&created))))
            std::abort();
        created->put_Setting(kDeflaterMinimumSetting);  // the smallest budget reaches the spill path soonest
        return created;
    }();
    return component;
}

bool InflatesTo(const std::vector<std::uint8_t>& member, const std::vector<std::uint8_t>& expected) {
    z_stream s{};
    if (inflateInit2(&s, 31) != Z_OK) return false;
    std::vector<std::uint8_t> out(expected.size() + 1);
    s.next_in = const_cast<Bytef*>(member.data());
    s.avail_in = static_cast<uInt>(member.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&s, Z_FINISH);
    const bool exact = status == Z_STREAM_END && s.avail_in == 0 && s.total_out == expected.size() &&
                       std::memcmp(out.data(), expected.data(), expected.size()) == 0;
    inflateEnd(&s);
    return exact;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes steer: how pieces are cut, and where (if anywhere) the file is abandoned.
    const std::uint8_t cut = data[0];
    const std::uint8_t plan = data[1];
    data += 2;
    size -= 2;
    // Repeating the input lets small fuzz inputs reach multi-piece files.
    const std::size_t repeat = 1 + (plan & 0x0F) * (plan & 0x0F) * 4096 / (size + 1);
    std::vector<std::uint8_t> input;
    for (std::size_t r = 0; r < repeat; ++r) input.insert(input.end(), data, data + size);

    IDeflater* deflater = Component();
    IStream* face = nullptr;
    if (deflater->QueryInterface(IID_IStream, reinterpret_cast<void**>(&face)) != S_OK) std::abort();

    const std::size_t abandonAt = (plan & 0x30) ? input.size() * ((plan >> 6) + 1) / 5 : SIZE_MAX;
    std::size_t at = 0, step = 1 + cut * 31;
    while (at < input.size()) {
        if (at >= abandonAt) {
            if (plan & 0x10) face->Revert();
            face->Release();  // unread: the next file must start afresh
            return 0;
        }
        const std::size_t n = std::min({step, input.size() - at, std::size_t{8000}});
        if (face->Write(input.data() + at, static_cast<std::uint32_t>(n), nullptr) != S_OK) std::abort();
        at += n;
        step = 1 + (step * 7 + cut) % 8000;
    }
    if (face->Commit(STGC_DEFAULT) != S_OK) std::abort();
    std::vector<std::uint8_t> member(gzip::kHeader.begin(), gzip::kHeader.end());
    if ((plan & 0x30) == 0x20 && !input.empty()) {
        // Read part of the body, then give the face back.
        std::uint8_t piece[100];
        std::uint32_t got = 0;
        face->Read(piece, sizeof piece, &got);
        face->Release();
        return 0;
    }
    std::uint8_t buffer[8000];
    for (;;) {
        std::uint32_t got = 0;
        if (face->Read(buffer, sizeof buffer, &got) != S_OK) std::abort();
        member.insert(member.end(), buffer, buffer + got);
        if (got < sizeof buffer) break;
    }
    std::int32_t crc = 0;
    if (deflater->get_CRC32(&crc) != S_OK) std::abort();
    face->Release();
    std::uint8_t trailer[gzip::kTrailerSize];
    gzip::PutTrailer(trailer, static_cast<std::uint32_t>(crc), input.size());
    member.insert(member.end(), trailer, trailer + sizeof trailer);
    if (!InflatesTo(member, input)) std::abort();
    return 0;
}
