// Runs one drop through the real component without a window, for tests that kill it midway.
// Usage: batch_runner [--delete] [--address-space-left MIB] FILE...
// Each source it removed is named on stdout ("removed PATH") as soon as it is gone. With
// --address-space-left, the address space is capped at what is mapped once the component is
// loaded, plus MIB mebibytes, before the drop runs.
#include "component/deflater.h"
#include "platform/exceptions.h"
#include "support/list_drop.h"
#include "support/test_window.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The size of the address space now (VmSize), in bytes.
std::uint64_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) << 10;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<TDroppedItem> items;
    bool deleting = false;
    std::uint64_t spaceLeft = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--delete") == 0) {
            deleting = true;
        } else if (std::strcmp(argv[i], "--address-space-left") == 0 && i + 1 < argc) {
            spaceLeft = std::strtoull(argv[++i], nullptr, 10) << 20;
        } else {
            items.push_back({argv[i], true});
        }
    }
    TTestWindow host;
    host.deleteChecked = deleting;
    host.onWarning = [](const std::string& text) { std::fprintf(stderr, "warning: %s\n", text.c_str()); };
    host.onRemoved = [](const std::string& path) {
        std::printf("removed %s\n", path.c_str());
        std::fflush(stdout);
    };
    if (CoInitialize(nullptr) != S_OK) return 2;
    int status = 0;
    {
        const HRESULT hr =
            CoCreateInstance(CLSID_Deflater, nullptr, CLSCTX_INPROC_SERVER, IID_IDeflater, host.Deflater.OutVoid());
        if (FAILED(hr)) {
            std::fprintf(stderr, "no component: %08X\n", static_cast<unsigned>(hr));
            status = 2;
        } else {
            host.Deflater->put_Setting(kDeflaterDefaultSetting);
            TListDrop drop(std::move(items));
            if (spaceLeft != 0) {
                const rlim_t space = AddressSpaceInUse() + spaceLeft;
                const rlimit cap{space, space};
                if (::setrlimit(RLIMIT_AS, &cap) != 0) return 2;
            }
            host.DropFiles(drop);
            status = host.warnings.empty() ? 0 : 1;
        }
        host.Deflater.Reset();
    }
    CoUninitialize();
    return status;
}
