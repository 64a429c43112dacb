// Opening a source's folder, and keeping the last one for the next source found in it.
#include "jobs/open_folder.h"

#include "jobs/file_system_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

TValueOrFailure<std::shared_ptr<const TOpenFolder>> TOpenFolder::Open(const std::string& path,
                                                                      const std::string& shownPath) {
    auto folder = std::make_shared<TOpenFolder>();
    folder->path_ = path;
    folder->descriptor_ = TFileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // One that may not be read may still be entered and written, as gzip does: a descriptor that
    // only names it serves every *at call, O_TMPFILE and fstatfs.
    if (!folder->descriptor_.Valid() && errno == EACCES) {
        folder->descriptor_ = TFileDescriptor(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        folder->readable_ = false;
    }
    if (!folder->descriptor_.Valid()) {
        const int error = errno;
        return TFileFailure(TFailed::Open, shownPath, TFailureCause::Words(texts::SystemCause(error), error));
    }
    struct statfs where {};
    const bool known = ::fstatfs(folder->Get(), &where) == 0;
    folder->nameMax_ = known && where.f_namelen > 0 ? static_cast<long>(where.f_namelen) : NAME_MAX;
    folder->localDisk_ = known && IsLocalDiskFileSystem(where);
    folder->tellsNoSize_ = known && ::TellsNoSize(where);
    folder->writersUnseen_ = !known || ::WritersUnseen(where);
    struct stat own {};
    folder->identity_ = ::fstat(folder->Get(), &own) == 0 && own.st_dev != 0
                            ? std::make_pair(own.st_dev, own.st_ino)
                            : std::make_pair(dev_t{0}, static_cast<ino_t>(folder->Get()));
    return std::shared_ptr<const TOpenFolder>(std::move(folder));
}

TValueOrFailure<std::shared_ptr<const TOpenFolder>> TOpenFolders::Open(const std::string& path,
                                                                       const std::string& shownPath) {
    // Still the folder the path named when it was opened: the same as opening it now. One that
    // could not be read is opened again, in case it may be read by now.
    if (last_ && last_->Path() == path && last_->Readable() && last_->IdentityKnown()) {
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && S_ISDIR(now.st_mode) &&
            std::make_pair(now.st_dev, now.st_ino) == last_->Identity())
            return last_;
    }
    last_.reset();
    TValueOrFailure<std::shared_ptr<const TOpenFolder>> opened = TOpenFolder::Open(path, shownPath);
    if (!opened) return opened;
    last_ = opened.Take();
    return last_;
}
