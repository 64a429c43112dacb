// Reading a file's user attributes and access ACL from one listing, carrying them to another file
// and checking that it holds them.
#include "jobs/extended_attributes.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kAccessAclAttribute = "system.posix_acl_access";
constexpr const char* kUserPrefix = "user.";

// A file system, or a FUSE driver, that keeps no extended attributes at all.
bool NoAttributesThere(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

// Where the attributes are asked: an open file, or a name, not followed if it is a symlink.
struct TAsked {
    int fd = -1;
    const char* path = nullptr;

    ssize_t Get(const char* name, void* value, std::size_t size) const {
        return path ? ::lgetxattr(path, name, value, size) : ::fgetxattr(fd, name, value, size);
    }
    ssize_t List(char* names, std::size_t size) const {
        return path ? ::llistxattr(path, names, size) : ::flistxattr(fd, names, size);
    }
};

// The value of `name`, asked again while it changes size under us. ENODATA: gone meanwhile.
int ValueOf(const TAsked& file, const char* name, std::vector<char>& value) {
    for (;;) {
        const ssize_t size = file.Get(name, nullptr, 0);
        if (size < 0) return errno;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = file.Get(name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
}

// The names of the file's attributes, NUL-separated; most files have none or a few, which the
// first call already gives.
int NamesOf(const TAsked& file, std::vector<char>& names) {
    names.resize(512);
    for (;;) {
        const ssize_t got = file.List(names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE) return errno;
        const ssize_t size = file.List(nullptr, 0);
        if (size < 0) return errno;
        names.resize(static_cast<std::size_t>(size) + 1);
    }
}

}  // namespace

TFileAttributes TFileAttributes::Of(int fd) { return Read(fd, nullptr); }

TFileAttributes TFileAttributes::OfName(int folder, const std::string& name) {
    // Through the folder's own link: the name in the very folder that is open.
    const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    return Read(-1, path.c_str());
}

TFileAttributes TFileAttributes::Read(int fd, const char* path) {
    const TAsked file{fd, path};
    TFileAttributes attributes;
    std::vector<char> names;
    if (const int error = NamesOf(file, names); error != 0) {
        if (NoAttributesThere(error)) return attributes;
        // The user's cannot be known; the ACL may still be asked for by its name.
        attributes.unread_ = TRefusal{{}, error};
        if (ValueOf(file, kAccessAclAttribute, attributes.accessAcl_) != 0) attributes.accessAcl_.clear();
        return attributes;
    }
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        const std::size_t length = ::strnlen(name, names.size() - at);
        at += length + 1;
        if (std::strcmp(name, kAccessAclAttribute) == 0) {
            if (ValueOf(file, name, attributes.accessAcl_) != 0) attributes.accessAcl_.clear();
            continue;
        }
        if (std::strncmp(name, kUserPrefix, std::strlen(kUserPrefix)) != 0) continue;
        TAttribute attribute{std::string(name, length), {}};
        const int error = ValueOf(file, attribute.name.c_str(), attribute.value);
        if (error == ENODATA) continue;  // removed since the listing
        if (error != 0) {
            if (!attributes.unread_) attributes.unread_ = TRefusal{attribute.name, error};
            continue;
        }
        attributes.user_.push_back(std::move(attribute));
    }
    return attributes;
}

TFileFailure TFileAttributes::NotCarried(const TRefusal& refusal, const std::string& sourcePath,
                                         const std::string& outputName) {
    return TFileFailure(TFailed::AttributeNotCarried, sourcePath, TFailureCause::Words(refusal.name, refusal.error),
                        outputName);
}

TFileOutcome TFileAttributes::Unread(const std::string& sourcePath, const std::string& outputName) const {
    if (!unread_) return {};
    return NotCarried(*unread_, sourcePath, outputName);
}

TFileOutcome TFileAttributes::CarryTo(int fd, const std::string& sourcePath, const std::string& outputName) const {
    std::optional<TRefusal> first;
    for (const TAttribute& attribute : user_) {
        if (::fsetxattr(fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0) == 0) continue;
        if (!first) first = TRefusal{attribute.name, errno};
    }
    if (!first) return {};
    return NotCarried(*first, sourcePath, outputName);
}

TFileOutcome TFileAttributes::HeldBy(int fd, const std::string& sourcePath, const std::string& outputName) const {
    std::vector<char> value;
    for (const TAttribute& attribute : user_) {
        if (const int error = ValueOf(TAsked{fd, nullptr}, attribute.name.c_str(), value); error != 0)
            return NotCarried(TRefusal{attribute.name, error}, sourcePath, outputName);
        if (value != attribute.value) return NotCarried(TRefusal{attribute.name, 0}, sourcePath, outputName);
    }
    return {};
}

bool TFileAttributes::SameUserAttributes(const TFileAttributes& now) const {
    if (now.user_.size() != user_.size()) return false;
    // A file system may list them in another order once one was set or removed.
    const auto byName = [](const TAttribute* a, const TAttribute* b) { return a->name < b->name; };
    std::vector<const TAttribute*> mine, theirs;
    for (const TAttribute& attribute : user_) mine.push_back(&attribute);
    for (const TAttribute& attribute : now.user_) theirs.push_back(&attribute);
    std::sort(mine.begin(), mine.end(), byName);
    std::sort(theirs.begin(), theirs.end(), byName);
    for (std::size_t i = 0; i < mine.size(); ++i)
        if (mine[i]->name != theirs[i]->name || mine[i]->value != theirs[i]->value) return false;
    return true;
}
