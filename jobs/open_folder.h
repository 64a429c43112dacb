// A source's folder, opened once and shared by the sources found in it one after another.
#pragma once

#include "jobs/file_outcome.h"
#include "platform/file_descriptor.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>

class TOpenFolder {
public:
    // Opens `path` as the user named it, symlinks in it followed; one that may not be read but
    // may be entered is opened only to name it. When neither works, the failure (Open) of the file
    // `shownPath` that was to be found in it, with the errno.
    static TValueOrFailure<std::shared_ptr<const TOpenFolder>> Open(const std::string& path, const std::string& shownPath);

    int Get() const { return descriptor_.Get(); }
    const std::string& Path() const { return path_; }
    bool Readable() const { return readable_; }
    // What its file system is: the longest name it takes, and whether it is a local disk's.
    long NameMax() const { return nameMax_; }
    bool LocalDisk() const { return localDisk_; }
    // Whether its file system makes up its files' content as they are read and tells no size.
    bool TellsNoSize() const { return tellsNoSize_; }
    // Whether its files can be changed by a writer this kernel never sees (FUSE, network).
    bool WritersUnseen() const { return writersUnseen_; }
    // Device and inode; (0, the descriptor) when they could not be had.
    std::pair<dev_t, ino_t> Identity() const { return identity_; }
    bool IdentityKnown() const { return identity_.first != 0; }

private:
    TFileDescriptor descriptor_;
    std::string path_;
    bool readable_ = true;
    long nameMax_ = 0;
    bool localDisk_ = false;
    bool tellsNoSize_ = false;
    bool writersUnseen_ = true;
    std::pair<dev_t, ino_t> identity_{0, 0};
};

// The folder the last source was found in, kept for the next one: a drop's files mostly come
// many from one folder, and opening it again for each cost three system calls where asking
// whether its path still names it costs one.
class TOpenFolders {
public:
    // The folder `path` names now: the one kept when it is still that one, else a new one.
    TValueOrFailure<std::shared_ptr<const TOpenFolder>> Open(const std::string& path, const std::string& shownPath);
    // Lets the kept folder go (once nothing is under way), so that no descriptor of ours holds
    // the file system it is on between batches.
    void Forget() { last_.reset(); }

private:
    std::shared_ptr<const TOpenFolder> last_;
};
