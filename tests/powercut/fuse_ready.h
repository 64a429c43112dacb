// What a test on the power-cut file system needs of the machine, asked once at its start.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace powercut {

inline bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// The argument vector execv wants, pointing into `args`, which must outlive it.
inline std::vector<char*> ArgvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// What is missing for mounting it (root, /dev/fuse, fusermount3), or null when nothing is.
inline const char* MissingForFuse() {
    if (::geteuid() != 0) return "root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse";
    if (!OnPath("fusermount3")) return "fusermount3";
    return nullptr;
}

}  // namespace powercut
