// Where the window gets its component: one hold on the COM library for as long as the factory
// lives, and the folder components are created from.
#pragma once

#include "platform/com.h"

#include <string>

// The factory initialises COM once, when the first window is built, and gives that back when the
// factory ends, after the last window is gone. Whoever runs the windows owns the factory and
// destroys it after them, on the thread that built them.
//
// The component folder is fixed when the factory is made: the program passes the installed one;
// tests may pass another. Nothing the user sets at run time moves it.
class TComponentFactory {
public:
    explicit TComponentFactory(std::string componentDirectory = ComModuleDirectory());
    virtual ~TComponentFactory();
    TComponentFactory(const TComponentFactory&) = delete;
    TComponentFactory& operator=(const TComponentFactory&) = delete;

    // The first call initialises COM on the calling thread; later calls do nothing.
    void InitializeCom();

    // Creates from the component folder. Virtual so that a test can hand out a stand-in.
    virtual HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t context, REFIID iid, void** object);

private:
    std::string componentDirectory_;
    bool comInitializeTried_ = false;
    bool comInitialized_ = false;
};
