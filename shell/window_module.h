// The window module's own state: its one hold on the COM library and where it finds components.
#pragma once

#include "platform/com.h"

#include <string>

// The module initialises COM for itself once, when its first window is built, and gives that
// back when the module ends, after its last window is gone. Whoever runs the windows owns the
// module and destroys it after them, on the thread that built them.
//
// The component folder is fixed when the module is made: the program passes the installed
// one; tests may pass another. Nothing the user sets at run time moves it.
class TWindowModule {
public:
    explicit TWindowModule(std::string componentDirectory = ComModuleDirectory());
    virtual ~TWindowModule();
    TWindowModule(const TWindowModule&) = delete;
    TWindowModule& operator=(const TWindowModule&) = delete;

    // The first call initialises COM on the calling thread; later calls do nothing.
    void InitializeCom();
    bool ComInitialized() const { return comInitialized_; }

    // Creates from the module's folder. Virtual so that a test can hand out a stand-in.
    virtual HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t context, REFIID iid,
                                   void** object);

private:
    std::string componentDirectory_;
    bool comInitializeTried_ = false;
    bool comInitialized_ = false;
};
