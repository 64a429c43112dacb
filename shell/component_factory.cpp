// The component factory's one COM initialisation and its component folder.
#include "shell/component_factory.h"

TComponentFactory::TComponentFactory(std::string componentDirectory)
    : componentDirectory_(std::move(componentDirectory)) {}

TComponentFactory::~TComponentFactory() {
    if (comInitialized_) CoUninitialize();
}

void TComponentFactory::InitializeCom() {
    if (comInitializeTried_) return;
    comInitializeTried_ = true;
    // S_FALSE (the application got there first) is a success too and needs balancing as well.
    // A failure is left for creation to report: it then answers CO_E_NOTINITIALIZED.
    comInitialized_ = SUCCEEDED(CoInitialize(nullptr));
}

HRESULT TComponentFactory::CreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t context, REFIID iid,
                                          void** object) {
    return CoCreateInstanceIn(componentDirectory_, clsid, outer, context, iid, object);
}
