// A test fixture holding the real component module, created as the program creates it.
#pragma once

#include "component/deflater.h"
#include "platform/com.h"
#include "support/component_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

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

    // One file through the face as the program pours it, in 8000-byte writes and reads; the
    // body, checked by inflating it and against the CRC the component reports.
    TBytes Body(const TBytes& data) {
        TComInterface<IStream> face;
        EXPECT_EQ(deflater_->QueryInterface(IID_IStream, face.OutVoid()), S_OK);
        for (std::size_t offset = 0; offset < data.size(); offset += 8000) {
            const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(8000, data.size() - offset));
            EXPECT_EQ(face->Write(data.data() + offset, size, nullptr), S_OK);
        }
        EXPECT_EQ(face->Commit(STGC_DEFAULT), S_OK);
        TBytes body;
        std::uint8_t buffer[8000];
        for (std::uint32_t count = sizeof buffer; count == sizeof buffer;) {
            EXPECT_EQ(face->Read(buffer, sizeof buffer, &count), S_OK);
            body.insert(body.end(), buffer, buffer + count);
        }
        std::int32_t crc = 0;
        EXPECT_EQ(deflater_->get_CRC32(&crc), S_OK);
        EXPECT_EQ(static_cast<std::uint32_t>(crc), Crc32(data));
        bool complete = false;
        EXPECT_TRUE(InflateRaw(body, complete) == data);
        EXPECT_TRUE(complete);
        return body;
    }

    TComInterface<IDeflater> deflater_;
};

}  // namespace wemble::test
