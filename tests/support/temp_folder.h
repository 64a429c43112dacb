// A private folder for one test, removed with everything in it afterwards.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "wemble-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        // Giving the owner full rights on the top folder first lets remove_all empty it even if a
        // test made it read-only; errors go to the ignored code, so destruction never throws.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path, ignored);
    }
    // Joins with a plain "/", so a folder at /tmp/wemble-test-ab12Cd gives
    // "/tmp/wemble-test-ab12Cd/mnt" for "mnt".
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    // The names directly inside, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        // directory_iterator yields entries in no set order, so sorting makes results comparable
        // across runs.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string path;
};
