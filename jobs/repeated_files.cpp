// The files a drop's batch has done with their sources to go.
#include "jobs/repeated_files.h"

#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

// Records, per batch, each file done with its source to go three ways: identity, path in one
// spelling, and bare name. MayStandAt uses the name set to skip asking the folder when no recorded
// file was ever found under that name.
std::string TRepeatedFiles::Spelling(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

void TRepeatedFiles::Clear() {
    files_.clear();
    paths_.clear();
    names_.clear();
}

void TRepeatedFiles::Add(const TIdentity& identity, const std::string& path) {
    files_.insert(identity);
    paths_.insert(Spelling(path));
    names_.insert(BaseNameOf(path));
}

bool TRepeatedFiles::MayStandAt(int folder, const std::string& name) const {
    if (names_.count(name) == 0) return false;
    struct stat there {};
    // A missing entry means none stands there; any other failure to look counts as one possibly
    // standing.
    if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return errno != ENOENT;
    // Without following symlinks, so a link to a recorded file does not match.
    return Done({there.st_dev, there.st_ino});
}
