// Runs one drop through the real component without a window, for tests that kill it midway.
// Usage: batch_runner [--delete] [--durability-fault no-output-sync|no-folder-sync|delete-before-sync] FILE...
// Each source it removed is named on stdout ("removed PATH") as soon as it is gone. A durability
// fault leaves that part out of the jobs' durability step, so a power-cut test can prove it would
// see it.
#include "component/deflater.h"
#include "platform/exceptions.h"
#include "support/list_drop.h"
#include "support/test_window.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

std::optional<TDurabilitySteps> StepsWithout(const char* fault) {
    TDurabilitySteps steps;
    if (std::strcmp(fault, "no-output-sync") == 0)
        steps.syncOutputs = false;
    else if (std::strcmp(fault, "no-folder-sync") == 0)
        steps.syncFolders = false;
    else if (std::strcmp(fault, "delete-before-sync") == 0)
        steps.removeAfterSync = false;
    else
        return std::nullopt;
    return steps;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<TDroppedItem> items;
    bool deleting = false;
    TDurabilitySteps durability;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--delete") == 0) {
            deleting = true;
        } else if (std::strcmp(argv[i], "--durability-fault") == 0 && i + 1 < argc) {
            const std::optional<TDurabilitySteps> faulty = StepsWithout(argv[++i]);
            if (!faulty) {
                std::fprintf(stderr, "batch_runner: no durability fault is called %s\n", argv[i]);
                return 2;
            }
            durability = *faulty;
        } else {
            items.push_back({argv[i], true});
        }
    }
    TTestWindow host(durability);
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
            host.DropFiles(drop);
            status = host.warnings.empty() ? 0 : 1;
        }
        host.Deflater.Reset();
    }
    CoUninitialize();
    return status;
}
