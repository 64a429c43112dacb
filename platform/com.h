// A small in-process component object model: status codes, identifiers, IUnknown, IStream and module loading.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

// ---- Status codes -------------------------------------------------------------------------
// Negative values are failures; S_FALSE is a success that says "not quite".
using HRESULT = std::int32_t;

constexpr HRESULT MakeHResult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

constexpr HRESULT S_OK = 0;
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
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0u);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x800401F8u);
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

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// ---- Identifiers --------------------------------------------------------------------------
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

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

// ---- Counted references -------------------------------------------------------------------
// Owns one reference; copying adds one, destruction or Reset gives it back.
template <class T>
class TComInterface {
public:
    TComInterface() = default;
    TComInterface(const TComInterface& other) : ptr_(other.ptr_) {
        if (ptr_) ptr_->AddRef();
    }
    TComInterface(TComInterface&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    TComInterface& operator=(TComInterface other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~TComInterface() { Reset(); }

    // Takes over a reference the caller already owns (as returned through an out-parameter).
    static TComInterface Attach(T* owned) {
        TComInterface result;
        result.ptr_ = owned;
        return result;
    }
    void Reset() noexcept {
        if (T* old = ptr_) {
            ptr_ = nullptr;
            old->Release();
        }
    }
    // For out-parameters: gives back any current reference, then exposes the slot.
    T** Out() noexcept {
        Reset();
        return &ptr_;
    }
    void** OutVoid() noexcept { return reinterpret_cast<void**>(Out()); }

    T* Get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

private:
    T* ptr_ = nullptr;
};

// ---- The library per thread ---------------------------------------------------------------
// CoInitialize gives S_OK on a thread's first call and S_FALSE on each further one; every
// successful call is balanced by one CoUninitialize on the same thread.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
// How many successful CoInitialize calls the calling thread has not yet balanced.
int CoInitializeDepth();

// ---- Creating objects ---------------------------------------------------------------------
constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr std::uint32_t CLSCTX_INPROC_HANDLER = 0x2;
constexpr std::uint32_t CLSCTX_LOCAL_SERVER = 0x4;
constexpr std::uint32_t CLSCTX_REMOTE_SERVER = 0x10;
constexpr std::uint32_t CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Creates an object of a class whose in-process server is installed beside the program, in
// ComModuleDirectory() as "<class id>.so". Only in-process servers exist here: a context
// without CLSCTX_INPROC_SERVER gives REGDB_E_CLASSNOTREG, and one with bits this library does
// not know gives E_INVALIDARG. Absent module: REGDB_E_CLASSNOTREG. A module built for another
// version of this library: CO_E_ERRORINDLL. Needs CoInitialize on the calling thread.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t context, REFIID iid, void** object);

// The same, resolving the class in the given folder; CoCreateInstance passes ComModuleDirectory().
HRESULT CoCreateInstanceIn(const std::string& moduleDirectory, REFCLSID clsid, IUnknown* outer,
                           std::uint32_t context, REFIID iid, void** object);

// "<folder of the running executable>/../lib/wemble": fixed by where the program is installed,
// never by the working directory or the environment.
std::string ComModuleDirectory();

// ---- What a module exports ----------------------------------------------------------------
// Each in-process server exports, with C linkage:
//   const ComModuleAbi WembleComModule;               what it was built against
//   HRESULT WembleDllGetObject(REFCLSID, REFIID, void**);   creates one object, one reference
// A module whose record differs from the loader's own is refused before any call into it.
struct ComModuleAbi {
    std::uint32_t abiVersion;
    std::uint32_t sizeofGuid;
    std::uint32_t sizeofStatstg;
};
constexpr std::uint32_t kComAbiVersion = 1;
constexpr ComModuleAbi kComModuleAbi{kComAbiVersion, sizeof(GUID), sizeof(STATSTG)};
using ComGetObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
constexpr const char* kComModuleAbiSymbol = "WembleComModule";
constexpr const char* kComGetObjectSymbol = "WembleDllGetObject";

// Base for objects that count references; the object deletes itself at zero.
class TComObjectBase {
protected:
    virtual ~TComObjectBase() = default;
    std::uint32_t AddRefImpl() noexcept { return ++refs_; }
    std::uint32_t ReleaseImpl() noexcept {
        const std::uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<std::uint32_t> refs_{1};
};
