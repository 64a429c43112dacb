// A test fixture holding the real component module, created as the program creates it.
#pragma once

#include "component/deflater.h"
#include "platform/com.h"

#include <gtest/gtest.h>

namespace wemble::test {

class TModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_Deflater, nullptr, CLSCTX_INPROC_SERVER, IID_IDeflater, deflater_.OutVoid()),
                  S_OK);
        ASSERT_EQ(deflater_->put_Setting(kDeflaterDefaultSetting), S_OK);
    }
    void TearDown() override {
        deflater_.Reset();  // before the module is unloaded
        CoUninitialize();
    }

    TComInterface<IDeflater> deflater_;
};

}  // namespace wemble::test
