// The COM layer's per-thread library and its creation rules.
#include "component/deflater.h"
#include "platform/com.h"
#include "platform/exceptions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace {

// Depth is counted per thread: the second thread starts at zero while this one still holds two
// initialisations.
TEST(ComLibrary, InitialisationIsCountedPerThreadAndBalanced) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // A repeated initialisation on the same thread answers S_FALSE but still counts, which is why
    // the depth below reaches 2.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    std::thread([] {
        EXPECT_EQ(CoInitializeDepth(), 0);
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    }).join();
    EXPECT_EQ(CoInitializeDepth(), 2);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();  // one too many is harmless
    EXPECT_EQ(CoInitializeDepth(), 0);
}

TEST(ComLibrary, CreationRules) {
    // The pointer starts non-null so the test can see that a failed creation clears it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_Deflater, nullptr, CLSCTX_INPROC_SERVER, IID_IDeflater, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);

    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const CLSID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        std::uint32_t context;
        HRESULT expected;
    };
    // The server context includes remote activation, which is refused so the caller retries.
    for (const Case& c :
         {Case{CLSCTX_SERVER, E_INVALIDARG}, Case{CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
          Case{CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG}}) {
        EXPECT_EQ(CoCreateInstance(unknown, nullptr, c.context, IID_IUnknown, &object), c.expected) << c.context;
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
    CoUninitialize();
}

TEST(ComLibrary, ModulesAreLookedUpBesideTheExecutableOnly) {
    char exe[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the size minus one keep the path a
    // terminated string.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string folder = exe;
    // Cutting at the last slash leaves the executable's folder, e.g. /opt/w/bin/test becomes
    // /opt/w/bin.
    folder.resize(folder.rfind('/'));
    EXPECT_EQ(ComModuleDirectory(), folder + "/../lib/wemble");
    // The expected form is lowercase hex in dashed groups, without braces.
    EXPECT_EQ(GuidToString(CLSID_Deflater), "8a8870a4-34bb-4f23-bc98-d82033ac372c");
}

}  // namespace
