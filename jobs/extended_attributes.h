// The extended attributes that travel with a file: the user's own (user.*), where file managers
// keep tags, ratings and comments and browsers the address a download came from.
#pragma once

#include "jobs/file_outcome.h"

#include <optional>
#include <string>
#include <vector>

// A file's user.* attributes, and its access ACL beside them, read from one listing. Never the
// security.* ones (capabilities, labels: a new file gets its folder's own) nor trusted.*, which
// belong to the system, not to the file's content.
class TFileAttributes {
public:
    struct TAttribute {
        std::string name;
        std::vector<char> value;
    };

    TFileAttributes() = default;
    // Reads them from the open file `fd`. A file system that keeps no attributes has none.
    static TFileAttributes Of(int fd);
    // The same, of whatever `name` in the open `folder` holds now (a symlink's own, not followed).
    static TFileAttributes OfName(int folder, const std::string& name);

    const std::vector<TAttribute>& User() const { return user_; }
    // The access ACL as the system stores it; empty when the file has none.
    const std::vector<char>& AccessAcl() const { return accessAcl_; }
    // Each of these is empty, or the failure (AttributeNotCarried) that keeps the source at
    // `sourcePath` whose output is `outputName`, naming the attribute ("" for the listing itself)
    // and the errno (0 when it is there but holds another value).
    // Why the user's attributes could not all be read; then they cannot be known to go along.
    TFileOutcome Unread(const std::string& sourcePath, const std::string& outputName) const;
    // Sets every user attribute on `fd` (a file of ours, open for writing); the first one the
    // file system refused, after trying the rest.
    TFileOutcome CarryTo(int fd, const std::string& sourcePath, const std::string& outputName) const;
    // Whether `fd` holds every user attribute with the same value; the first that it does not.
    TFileOutcome HeldBy(int fd, const std::string& sourcePath, const std::string& outputName) const;
    // Whether `now` has exactly these user attributes, no more and no fewer, value by value, in
    // whatever order the file system lists them.
    bool SameUserAttributes(const TFileAttributes& now) const;

private:
    // What could not be carried or found, as the failure names it.
    struct TRefusal {
        std::string name;
        int error = 0;
    };
    static TFileFailure NotCarried(const TRefusal& refusal, const std::string& sourcePath,
                                   const std::string& outputName);

    // From the open file `fd`, or from `path` when it is given.
    static TFileAttributes Read(int fd, const char* path);

    std::vector<TAttribute> user_;
    std::vector<char> accessAcl_;
    std::optional<TRefusal> unread_;
};
