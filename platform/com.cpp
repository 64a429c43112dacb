// The per-thread COM library: initialisation counts, loaded modules and object creation.
#include "platform/com.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

std::string GuidToString(const GUID& g) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

namespace {

// A dlopen handle, closed with the library state that loaded it.
class TModuleHandle {
public:
    explicit TModuleHandle(void* handle) : handle_(handle) {}
    TModuleHandle(const TModuleHandle&) = delete;
    TModuleHandle& operator=(const TModuleHandle&) = delete;
    ~TModuleHandle() {
        if (handle_) (void)dlclose(handle_);  // ignored: a destructor's unload, nothing left to tell
    }
    void* Symbol(const char* name) const { return dlsym(handle_, name); }

private:
    void* handle_;
};

// What the library keeps for one thread: its initialisation depth and the modules it loaded.
// Objects must be released before the last CoUninitialize, which unloads the modules.
struct TThreadState {
    int depth = 0;
    std::vector<std::pair<std::string, std::unique_ptr<TModuleHandle>>> modules;
};

TThreadState& ThisThread() {
    thread_local TThreadState state;
    return state;
}

const TModuleHandle* LoadModule(const std::string& file, HRESULT& failure) {
    TThreadState& state = ThisThread();
    for (const auto& [name, module] : state.modules)
        if (name == file) return module.get();

    struct stat info {};
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        failure = REGDB_E_CLASSNOTREG;
        return nullptr;
    }
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        failure = CO_E_ERRORINDLL;
        return nullptr;
    }
    auto module = std::make_unique<TModuleHandle>(handle);
    const auto* abi = static_cast<const ComModuleAbi*>(module->Symbol(kComModuleAbiSymbol));
    if (!abi || abi->abiVersion != kComModuleAbi.abiVersion || abi->sizeofGuid != kComModuleAbi.sizeofGuid ||
        abi->sizeofStatstg != kComModuleAbi.sizeofStatstg || !module->Symbol(kComGetObjectSymbol)) {
        failure = CO_E_ERRORINDLL;
        return nullptr;  // unloaded again: nothing of it has run but its static initialisers
    }
    state.modules.emplace_back(file, std::move(module));
    return state.modules.back().second.get();
}

}  // namespace

HRESULT CoInitialize(void*) {
    TThreadState& state = ThisThread();
    return state.depth++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    TThreadState& state = ThisThread();
    if (state.depth == 0) return;
    if (--state.depth == 0) state.modules.clear();
}

int CoInitializeDepth() { return ThisThread().depth; }

std::string ComModuleDirectory() {
    // /proc/self/exe names the running binary itself, whatever the caller's environment says.
    std::string exe(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= exe.size()) return {};
    exe.resize(static_cast<std::size_t>(length));
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    return exe.substr(0, slash) + "/../lib/wemble";
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t context, REFIID iid, void** object) {
    return CoCreateInstanceIn(ComModuleDirectory(), clsid, outer, context, iid, object);
}

HRESULT CoCreateInstanceIn(const std::string& moduleDirectory, REFCLSID clsid, IUnknown* outer, std::uint32_t context,
                           REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    constexpr std::uint32_t known = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
    // Remote activation is not offered; callers that ask for it retry without, as with COM.
    if (context & ~known) return E_INVALIDARG;
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (ThisThread().depth == 0) return CO_E_NOTINITIALIZED;
    if (moduleDirectory.empty()) return REGDB_E_CLASSNOTREG;

    HRESULT failure = S_OK;
    const TModuleHandle* module = LoadModule(moduleDirectory + "/" + GuidToString(clsid) + ".so", failure);
    if (!module) return failure;
    auto getObject = reinterpret_cast<ComGetObjectFn>(module->Symbol(kComGetObjectSymbol));
    const HRESULT hr = getObject(clsid, iid, object);
    if (FAILED(hr)) *object = nullptr;
    return hr;
}
