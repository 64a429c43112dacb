// The files a drop's batch has done with their sources to go, so that none is done twice.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>

// By identity and by path as dropped: a file dropped again (under the same or another name) is
// not done twice, which would replace the output its first turn is about to let its source go
// for. A file whose source stays is done again, as each dropped name is.
class TRepeatedFiles {
public:
    using TIdentity = std::pair<dev_t, ino_t>;

    // One spelling per path, so that "a/./b" and "a//b" count as "a/b".
    static std::string Spelling(const std::string& path);

    void Clear();
    // A file done in this batch with its source to go, under `path` and as `identity`.
    void Add(const TIdentity& identity, const std::string& path);
    bool Done(const TIdentity& identity) const { return files_.count(identity) != 0; }
    // Under a path as Spelling spells it.
    bool DoneAtSpelling(const std::string& spelled) const { return paths_.count(spelled) != 0; }
    // Whether one of these files may stand at `name` in the open folder `folder`, so that a file
    // put at that name would replace it: asked of the folder only for a name one of them was
    // found under, and when it cannot be asked, as if one did.
    bool MayStandAt(int folder, const std::string& name) const;

private:
    std::set<TIdentity> files_;
    std::set<std::string> paths_;
    std::set<std::string> names_;  // their own names, without their folders
};
