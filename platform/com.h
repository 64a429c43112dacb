// A small in-process component object model: counted references, the library per thread,
// creating objects from modules, and a base for objects. The types are in com_types.h.
#pragma once

#include "platform/com_types.h"

#include <atomic>
#include <cstdint>
#include <string>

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
            (void)old->Release();  // ignored: the count left says nothing to the holder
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
HRESULT CoCreateInstanceIn(const std::string& moduleDirectory, REFCLSID clsid, IUnknown* outer, std::uint32_t context,
                           REFIID iid, void** object);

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
