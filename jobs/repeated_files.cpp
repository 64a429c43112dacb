// The files a drop's batch has done with their sources to go.
#include "jobs/repeated_files.h"

#include <filesystem>

std::string TRepeatedFiles::Spelling(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

void TRepeatedFiles::Clear() {
    files_.clear();
    paths_.clear();
}

void TRepeatedFiles::Add(const TIdentity& identity, const std::string& path) {
    files_.insert(identity);
    paths_.insert(Spelling(path));
}
