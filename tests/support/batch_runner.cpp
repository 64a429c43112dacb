// Runs one drop through the real component without a window, for tests that kill it midway.
// Usage: batch_runner [--delete] FILE...
// Each source it removed is named on stdout ("removed PATH") as soon as it is gone.
#include "component/deflater.h"
#include "platform/exceptions.h"
#include "support/list_drop.h"
#include "support/test_window.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    std::vector<TDroppedItem> items;
    TTestWindow host;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--delete") == 0)
            host.deleteChecked = true;
        else
            items.push_back({argv[i], true});
    }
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
            host.DropFiles(drop);
            status = host.warnings.empty() ? 0 : 1;
        }
        host.Deflater.Reset();
    }
    CoUninitialize();
    return status;
}
