// The types of our small component object model, all a contract between a program and a component
// needs: status codes, identifiers, IUnknown and IStream.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

// ---- Status codes -------------------------------------------------------------------------
// Negative values are failures; S_FALSE is a success that says "not quite".
using HRESULT = std::int32_t;

// Reinterprets a 32-bit pattern as the signed HRESULT, so any code with the top bit set comes out
// negative: 0x80004005 becomes -2147467259, which is what FAILED tests for.
constexpr HRESULT MakeHResult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

constexpr HRESULT S_OK = 0;
// Positive, so SUCCEEDED holds for it. CoInitialize gives it on each nested call, so a caller that
// needs to know it made the first call must compare with S_OK exactly.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004u);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
constexpr HRESULT E_NOT_SUFFICIENT_BUFFER = MakeHResult(0x8007007Au);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
// What CoCreateInstanceIn gives when a class cannot be found: no module file, a non-regular file
// in its place, an empty module folder, or a context without CLSCTX_INPROC_SERVER.
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
// Given by CoCreateInstanceIn when the calling thread's CoInitialize depth is 0.
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0u);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x800401F8u);
// Given when a module file exists but dlopen fails, or when its ABI record or its object-creating
// export is absent or differs.
constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9u);
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001u);
constexpr HRESULT STG_E_ACCESSDENIED = MakeHResult(0x80030005u);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = MakeHResult(0x80030008u);
constexpr HRESULT STG_E_INVALIDPOINTER = MakeHResult(0x80030009u);
constexpr HRESULT STG_E_WRITEFAULT = MakeHResult(0x8003001Du);
constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001Eu);
constexpr HRESULT STG_E_MEDIUMFULL = MakeHResult(0x80030070u);
constexpr HRESULT STG_E_INVALIDFLAG = MakeHResult(0x800300FFu);
constexpr HRESULT STG_E_REVERTED = MakeHResult(0x80030102u);
constexpr HRESULT STG_E_INCOMPLETE = MakeHResult(0x80030201u);

// Only the sign counts: S_FALSE and any other non-negative value succeed.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// ---- Identifiers --------------------------------------------------------------------------
struct GUID {
    // GuidToString prints Data1, Data2 and Data3 as 8, 4 and 4 hex digits, and Data4 as 4 then 12,
    // giving the module's file name. sizeof(GUID) is part of the module ABI record, so a module
    // built with another layout is refused.
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Compares the whole struct byte by byte: two identifiers are equal only when all four fields hold
// the same bytes.
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Lower-case "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", also the file name of a class's module.
std::string GuidToString(const GUID& guid);

// ---- IUnknown and IStream -----------------------------------------------------------------
// Calls never throw across an interface: every failure is a status code.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) noexcept = 0;
    virtual std::uint32_t AddRef() noexcept = 0;
    virtual std::uint32_t Release() noexcept = 0;

protected:
    // Protected and non-virtual, so no caller can delete through an IUnknown pointer. Objects
    // built on TComObjectBase delete themselves when Release brings the count to 0.
    ~IUnknown() = default;  // lifetime is counted, never deleted through the interface
};

extern const IID IID_IUnknown;
extern const IID IID_IStream;

struct ULARGE_INTEGER {
    std::uint64_t QuadPart;
};
struct LARGE_INTEGER {
    std::int64_t QuadPart;
};

// Its size is the third field of the module ABI record, so a module compiled with a different
// layout of this struct is refused before any call into it.
struct STATSTG {
    char* pwcsName;  // always null: callers ask with STATFLAG_NONAME
    std::uint32_t type;
    ULARGE_INTEGER cbSize;
    std::int64_t mtime, ctime, atime;
    std::uint32_t grfMode;
    std::uint32_t grfLocksSupported;
    CLSID clsid;
    std::uint32_t grfStateBits;
    std::uint32_t reserved;
};

constexpr std::uint32_t STGC_DEFAULT = 0;
constexpr std::uint32_t STATFLAG_DEFAULT = 0;
constexpr std::uint32_t STATFLAG_NONAME = 1;
constexpr std::uint32_t STGTY_STREAM = 2;
constexpr std::uint32_t STREAM_SEEK_SET = 0;
constexpr std::uint32_t STREAM_SEEK_CUR = 1;
constexpr std::uint32_t STREAM_SEEK_END = 2;

struct IStream : IUnknown {
    virtual HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) noexcept = 0;
    virtual HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) noexcept = 0;
    virtual HRESULT Seek(LARGE_INTEGER move, std::uint32_t origin, ULARGE_INTEGER* position) noexcept = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER size) noexcept = 0;
    virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                           ULARGE_INTEGER* written) noexcept = 0;
    virtual HRESULT Commit(std::uint32_t flags) noexcept = 0;
    virtual HRESULT Revert() noexcept = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, std::uint32_t type) noexcept = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, std::uint32_t type) noexcept = 0;
    virtual HRESULT Stat(STATSTG* stat, std::uint32_t flags) noexcept = 0;
    virtual HRESULT Clone(IStream** clone) noexcept = 0;

protected:
    ~IStream() = default;
};
