// The compressor component's contract: the only thing the program knows of the component.
//
// One object per program. Its IStream face takes a file's bytes with Write, and after Commit
// gives back the raw DEFLATE body (RFC 1951, one stream ending in a final block) with Read;
// get_CRC32 gives the CRC-32 (as gzip uses it) of exactly the bytes written since the face was
// last started afresh. No call throws; every failure is a status code.
//
// Threading: the object and its face are called from one thread at a time (the thread that
// created them). The object may run worker threads of its own; they never call back.
#pragma once

#include "platform/com_types.h"

#include <cstddef>
#include <cstdint>

// Bumped for every change of IDeflater's slots or meaning; it is part of IID_IDeflater, so a
// module built against another version answers E_NOINTERFACE at creation.
// 2: get_SpillFolder; 3: Commit may return before the body is complete; 4: the setting is two
// workers' budget, and more workers add slots of the same piece size; 5: put_InputLength
constexpr std::uint8_t kDeflaterContractVersion = 5;
constexpr std::uint32_t kDeflaterSlotCount = 20;  // IUnknown's three included

extern const CLSID CLSID_Deflater;
extern const IID IID_IDeflater;

// put_Setting: the memory, in KiB, for one file's work on two workers: input pieces in flight
// and the compressed body kept in memory (the rest of the body waits in an unnamed temporary
// file). It fixes the piece size (up to three quarters of it go to three slots of an input
// piece and its output, the rest to the body), and with it the output's size, which is the
// same at any number of workers: each worker beyond two adds one slot of that size, about
// 4 MiB at the default, and the body then keeps one piece's output in memory (16 workers:
// 50-60 MiB resident over idle in all, against 14-17 MiB for two). A setting too small for two
// workers' slots at the smallest pieces keeps within itself with one worker. The program passes
// 16380 (16 MiB less 4 KiB: pieces of 1984 KiB, which keep text within 0.2% of gzip -6). 0
// restores that default; values below 1024 are raised to 1024. Results: S_OK, E_INVALIDARG for
// a negative value.
constexpr std::int32_t kDeflaterDefaultSetting = 16380;
constexpr std::int32_t kDeflaterMinimumSetting = 1024;

// Compression levels for put_Level: 1 fastest to 12 smallest; the default, 6, gives gzip -6's size.
constexpr std::int32_t kDeflaterDefaultLevel = 6;

struct IDeflater : IUnknown {
    // 4: the contract version this object was built with (kDeflaterContractVersion).
    virtual HRESULT get_ContractVersion(std::int32_t* version) noexcept = 0;
    // 5-6: compression level, 1..12 (E_INVALIDARG outside); applies from the next file on.
    virtual HRESULT get_Level(std::int32_t* level) noexcept = 0;
    virtual HRESULT put_Level(std::int32_t level) noexcept = 0;
    // 7-8: worker threads, 1..64; 0 means one per processor the process may run on (its CPU
    // affinity, at the object's creation). Applies from the next file on.
    virtual HRESULT get_Threads(std::int32_t* threads) noexcept = 0;
    virtual HRESULT put_Threads(std::int32_t threads) noexcept = 0;
    // 9-10: bytes written into the face, and body bytes produced, for the file under way (or
    // the one just read to its end, until the next starts). Both may be asked at any moment of
    // a file, from the object's thread like every call, while its workers compress: mid-file,
    // BytesOut is the body produced so far, which only grows until the file ends.
    virtual HRESULT get_BytesIn(std::uint64_t* bytes) noexcept = 0;
    virtual HRESULT get_BytesOut(std::uint64_t* bytes) noexcept = 0;
    // 11: folder for the body's temporary file when it outgrows memory (null or "" for the
    // system's temporary folder). The string is copied. Applies from the next file on. S_OK;
    // E_OUTOFMEMORY when it cannot be copied: the folder set before stays (get_SpillFolder).
    virtual HRESULT put_SpillFolder(const char* folder) noexcept = 0;
    // 12: discards the file under way, as Revert does, from any state.
    virtual HRESULT Reset() noexcept = 0;
    // 13: the length of the next file's input, when the caller knows it (0: not known); for the
    // next file to begin alone, so it is given before that file's first Write. A hint only: the
    // body is right whatever the input turns out to be, and a true one lets the component cut a
    // large file's last pieces so that its workers finish together. S_OK.
    virtual HRESULT put_InputLength(std::uint64_t length) noexcept = 0;
    // 14-15: reserved; E_NOTIMPL.
    virtual HRESULT Reserved14() noexcept = 0;
    virtual HRESULT Reserved15() noexcept = 0;
    // 16-17: the memory budget in KiB for two workers (see above).
    virtual HRESULT put_Setting(std::int32_t setting) noexcept = 0;
    virtual HRESULT get_Setting(std::int32_t* setting) noexcept = 0;
    // 18: reserved; E_NOTIMPL.
    virtual HRESULT Reserved18() noexcept = 0;
    // 19: CRC-32 of the bytes written for this file. S_OK once the body has been committed, and
    // still after it has been read to its end, until the next file's first Write or Commit;
    // E_UNEXPECTED before Commit and after Revert; E_POINTER for a null pointer.
    virtual HRESULT get_CRC32(std::int32_t* crc) noexcept = 0;
    // 20: the folder the body's temporary file is in, or goes in should the body outgrow memory,
    // for the file under way (or the last one, until the next starts): the folder that was in
    // effect from put_SpillFolder when the file began, exactly as given, or the system's
    // temporary folder the component took instead ($TMPDIR when it is an absolute path, else
    // /tmp). Copied with its terminating NUL into `buffer`, which the caller owns, of `size`
    // bytes; the component keeps nothing of it; from the object's thread, like every call.
    // S_OK; E_POINTER for a null buffer; E_NOT_SUFFICIENT_BUFFER when it does not fit (the
    // buffer then holds "" if size > 0); E_UNEXPECTED before the first file's first Write or
    // Commit has set a folder up.
    virtual HRESULT get_SpillFolder(char* buffer, std::size_t size) noexcept = 0;

protected:
    ~IDeflater() = default;
};

// The IStream face, as this component gives it: QueryInterface(IID_IStream) on IDeflater gives
// the one face with one more reference. The face counts its references apart from the object's,
// keeps the object alive while any is held, and answers IDeflater from its own QueryInterface.
//   Write(p, n, written)  n bytes of input, compressed as they arrive. S_OK; STG_E_REVERTED after
//                         Commit; STG_E_INSUFFICIENTMEMORY, STG_E_WRITEFAULT, STG_E_MEDIUMFULL.
//   Commit(0)             ends the input; the body becomes readable. S_OK, or the failure that
//                         stopped compression (the body is then unusable; Read fails). The
//                         body's last work may still run on the component's workers when
//                         Commit returns, so that the caller's next steps run beside it: Stat,
//                         Read and get_CRC32 wait for it, and a failure found then is Read's
//                         result (the body is then unusable; get_CRC32 gives E_UNEXPECTED).
//   Revert()              discards the file under way; the face starts afresh. S_OK.
//   Stat(s, flag)         s->cbSize: the body's length once committed, else the bytes written.
//   Read(p, n, count)     the next piece of the body; a count below n marks its end, after which
//                         the face starts afresh for the next file. S_OK; STG_E_REVERTED before
//                         Commit; STG_E_READFAULT if the body cannot be read back.
//   Release()             of the last reference taken through the face while a file is under
//                         way, read or not: the file is discarded and the face starts afresh.
//   Seek, SetSize, CopyTo, LockRegion, UnlockRegion, Clone: STG_E_INVALIDFUNCTION.
