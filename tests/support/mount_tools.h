// What the tests that mount file systems share: tools run outside the test's fault shim, and the
// wait for a FUSE driver's file system to stand at its folder.
#pragma once

#include <sys/statfs.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace mount_tools {

constexpr long kFuseMagic = 0x65735546;

// A tool run without the preloaded fault shim, its output to the test's log (tagged with `who`)
// only on failure; given `output`, the output also goes there.
inline int Run(const char* who, const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen(("env -u LD_PRELOAD " + command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    const int status = ::pclose(pipe);
    if (output) *output = text;
    if (status != 0) std::fprintf(stderr, "[%s] %s:\n%s", who, command.c_str(), text.c_str());
    return status;
}

inline bool OnPath(const std::string& program) {
    return Run("mount_tools", "sh -c 'command -v " + program + "' >/dev/null") == 0;
}

// A FUSE driver may answer before its file system stands at the folder: waits for `folder` to
// turn into a FUSE mount (generously bounded, for a loaded machine).
inline bool FuseReady(const std::string& folder) {
    for (int i = 0; i < 1000; ++i) {
        struct statfs where {};
        if (::statfs(folder.c_str(), &where) == 0 && where.f_type == kFuseMagic) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace mount_tools
