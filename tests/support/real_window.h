// A stand-in window holding the real component module, loaded as the program loads it.
#pragma once

#include "support/test_window.h"

#include <gtest/gtest.h>

// The caller has initialised the COM layer on this thread, and keeps it until this goes.
struct TRealWindow {
    TTestWindow host;
    TRealWindow() {
        EXPECT_EQ(CoCreateInstance(CLSID_Deflater, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDeflater,
                                   host.Deflater.OutVoid()),
                  S_OK);
        if (host.Deflater) host.Deflater->put_Setting(kDeflaterDefaultSetting);
    }
    TRealWindow(const TRealWindow&) = delete;
    TRealWindow& operator=(const TRealWindow&) = delete;
    ~TRealWindow() { host.Deflater.Reset(); }
};
