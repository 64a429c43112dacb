// A module that claims another ABI of the module layer: the loader must refuse it before any call
// into it, so its one function answers with a code the refusal never gives.
#include "platform/com.h"

extern "C" {
__attribute__((visibility("default"))) extern const ComModuleAbi WembleComModule;
__attribute__((visibility("default"))) HRESULT WembleDllGetObject(REFCLSID clsid, REFIID iid, void** object);
}

const ComModuleAbi WembleComModule{kComAbiVersion + 98, sizeof(GUID), sizeof(STATSTG)};

HRESULT WembleDllGetObject(REFCLSID, REFIID, void** object) {
    if (object) *object = nullptr;
    return E_UNEXPECTED;  // reached only if the loader let the module in
}
