// The source of one file, opened through its folder and looked at once more before it goes.
#include "jobs/source_file.h"

#include "jobs/file_outcome.h"
#include "jobs/file_system_kind.h"
#include "jobs/texts.h"

#include <libdeflate.h>

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

namespace {

constexpr std::size_t kReadAhead = 256 * 1024;
constexpr off_t kUsualReadAhead = 128 << 10;

// One read(2), retried only when a signal cut it short; 0 at the end of the file.
std::int64_t ReadOnce(int fd, void* buffer, std::size_t count, int& error) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, count);
        if (got >= 0) return got;
        if (errno != EINTR) {
            error = errno;
            return 0;
        }
    }
}

// Gives back what std::aligned_alloc gave.
struct TFreeMemory {
    void operator()(void* memory) const noexcept { std::free(memory); }
};

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool SameFileUnchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
           SameTime(a.st_ctim, b.st_ctim);
}

TMadeOrFailure<TSourceFile> TSourceFile::Open(const std::string& path, TChangeWatch* changes, TOpenFolders* folders) {
    std::unique_ptr<TSourceFile> source(new TSourceFile(path));
    if (TFileOutcome failure = source->OpenIt(changes, folders)) return std::move(*failure);
    return source;
}

TSourceFile::TSourceFile(const std::string& path) : path_(path), name_(BaseNameOf(path)) {}

TFileOutcome TSourceFile::OpenIt(TChangeWatch* changes, TOpenFolders* folders) {
    const auto refuse = [this](const std::string& cause, int error = 0) {
        return TFileFailure(TFailed::Open, path_, TFailureCause::Words(cause, error));
    };
    const auto refuseFor = [&refuse](int error) { return refuse(texts::SystemCause(error), error); };
    // A path is bytes up to its first NUL; one with a NUL in it names no file at all.
    if (path_.find('\0') != std::string::npos) return refuse(texts::NotAPath());

    // The folder as the user named it, symlinks in its path included: that is where they looked.
    TValueOrFailure<std::shared_ptr<const TOpenFolder>> folder =
        folders ? folders->Open(DirectoryOf(path_), path_) : TOpenFolder::Open(DirectoryOf(path_), path_);
    if (!folder) return folder.Failure();
    folder_ = folder.Take();
    if (name_.empty() || name_ == "." || name_ == "..") return refuse(texts::NotARegularFile());
    // What the folder's file system is, asked once for the output's name and for the removal.
    mayStayOpen_ = folder_->LocalDisk();

    // O_NONBLOCK keeps a FIFO without a writer from freezing us; what was opened is then judged
    // on the descriptor itself, so nothing can be swapped in between a look and the open.
    file_ = TFileDescriptor(
        ::openat(folder_->Get(), name_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!file_.Valid()) {
        if (errno == ELOOP) return refuse(texts::NotARegularFile());
        return refuseFor(errno);
    }
    // One listing gives both the ACL and the user's attributes; a file without either costs it alone.
    // It comes before the file's identity is taken: the first listing of a sysfs or cgroup file
    // gives it times of its own, which would read as a change made while it was read.
    attributes_ = TFileAttributes::Of(file_.Get());
    if (::fstat(file_.Get(), &identity_) != 0) return refuse(texts::SystemCause(errno));
    if (!S_ISREG(identity_.st_mode)) return refuse(texts::NotARegularFile());
    // Asked of the file itself: one of /proc may stand bind-mounted in any folder. A file on the
    // folder's own device is on its file system, which has been asked already.
    if (folder_->IdentityKnown() && identity_.st_dev == folder_->Identity().first) {
        sizeKnown_ = !folder_->TellsNoSize();
        writersUnseen_ = folder_->WritersUnseen();
    } else {
        struct statfs own {};
        const bool known = ::fstatfs(file_.Get(), &own) == 0;
        sizeKnown_ = !known || !TellsNoSize(own);
        writersUnseen_ = !known || WritersUnseen(own);
    }
    // Before the first read: every write that ends from now on is an event.
    if (changes) watch_ = changes->Watch(file_.Get());
    // Of the flags F_SETFL changes, O_NONBLOCK is the only one given. A local disk's file system
    // ignores it on a regular file, so there the call would change nothing; a network or FUSE
    // file system may pass it on and answer a read EAGAIN.
    if (!mayStayOpen_ || identity_.st_dev != folder_->Identity().first) ::fcntl(file_.Get(), F_SETFL, 0);
    // A wider read-ahead, which a file smaller than the usual window never reaches.
    // ignored: only a hint to read further ahead.
    if (identity_.st_size > kUsualReadAhead) (void)::posix_fadvise(file_.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return {};
}

void TSourceFile::ReadAhead() {
    if (ReadOnAThread() || readAhead_ || consumed_ != 0 || endSeen_ || lastError_ != 0 || !file_.Valid()) return;
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(identity_.st_size, 0));
    readAheadSize_ = static_cast<std::size_t>(std::min<std::uint64_t>(kReadAhead, size + 1));
    readAhead_.reset(new (std::nothrow) std::uint8_t[readAheadSize_]);
    if (!readAhead_) return;  // Read reads it in its turn, as it can
    int error = 0;
    const std::int64_t got = ReadOnce(file_.Get(), readAhead_.get(), readAheadSize_, error);
    if (error != 0 || got == 0) {
        readAhead_.reset();
        // What Read would have met: a failure it gives as such, or the end.
        lastError_ = error;
        endSeen_ = error == 0;
        return;
    }
    readAheadStart_ = 0;
    readAheadEnd_ = static_cast<std::size_t>(got);
    consumed_ = static_cast<std::uint64_t>(got);
    endSeen_ = readAheadEnd_ < readAheadSize_ && consumed_ == size;
}

TValueOrFailure<std::int64_t> TSourceFile::Read(void* buffer, std::int64_t count) {
    const std::int64_t got = ReadFromRun(buffer, count);
    if (lastError_ != 0) return TFileFailure(TFailed::Read, path_, TFailureCause(lastError_));
    return got;
}

std::int64_t TSourceFile::ReadFromRun(void* buffer, std::int64_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    // A failed read is the end of the reading, though it was made ahead.
    if (lastError_ != 0) return 0;
    while (done < count) {
        if (readAheadStart_ == readAheadEnd_) {
            if (endSeen_) {
                readAhead_.reset();
                break;
            }
            if (!readAhead_) {
                // A small file needs no more than its own size and one byte to see its end.
                const auto size = static_cast<std::uint64_t>(std::max<off_t>(identity_.st_size, 0));
                readAheadSize_ =
                    sizeKnown_ ? static_cast<std::size_t>(std::min<std::uint64_t>(kReadAhead, size + 1)) : kReadAhead;
                readAhead_.reset(new (std::nothrow) std::uint8_t[readAheadSize_]);
                if (!readAhead_) {
                    // Memory is short: straight into the caller's buffer, a system call a chunk.
                    for (;;) {
                        int error = 0;
                        const std::int64_t got = ReadOnce(file_.Get(), out + done, static_cast<std::size_t>(count - done), error);
                        if (error != 0) {
                            lastError_ = error;
                            return 0;
                        }
                        done += got;
                        if (got == 0 || done == count) return done;
                    }
                }
            }
            int error = 0;
            const std::int64_t got = ReadOnce(file_.Get(), readAhead_.get(), readAheadSize_, error);
            if (error != 0 || got == 0) {
                // The file may stay open until its source goes; its read-ahead does not.
                readAhead_.reset();
                readAheadStart_ = readAheadEnd_ = 0;
            }
            if (error != 0) {
                lastError_ = error;
                return 0;  // a failed read gives nothing, like the end of the file
            }
            if (got == 0) break;
            readAheadStart_ = 0;
            readAheadEnd_ = static_cast<std::size_t>(got);
            // A read that came back short with every byte the file was opened with is at the end
            // now; a file that grows after it is told by UnchangedSinceOpened, as one that grows
            // after the read of nothing would be.
            consumed_ += static_cast<std::uint64_t>(got);
            endSeen_ = sizeKnown_ && readAheadEnd_ < readAheadSize_ &&
                       consumed_ == static_cast<std::uint64_t>(std::max<off_t>(identity_.st_size, 0));
        }
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(count - done), readAheadEnd_ - readAheadStart_);
        std::memcpy(out + done, readAhead_.get() + readAheadStart_, take);
        readAheadStart_ += take;
        done += static_cast<std::int64_t>(take);
    }
    return done;
}

bool TSourceFile::ReadOnAThread() const {
    return writersUnseen_ || !sizeKnown_ || identity_.st_size >= static_cast<off_t>(kReadAhead);
}

void TSourceFile::CloseFile() {
    (void)file_.Close();  // ignored: read only, its reading already judged
    // A source may wait a while for its removal; its read-ahead is not kept that long.
    readAhead_.reset();
    readAheadStart_ = readAheadEnd_ = 0;
}

bool TSourceFile::UnchangedSinceOpened() const {
    struct stat now {};
    return ::fstat(file_.Get(), &now) == 0 && SameFileUnchanged(identity_, now) &&
           watch_.Seen() != TChangeWatch::TSeen::Changed;
}

bool TSourceFile::StillAtItsName() const {
    struct stat now {};
    return ::fstatat(folder_->Get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFileUnchanged(identity_, now);
}

bool TSourceFile::StillAtItsNameFreshly(int& error) const {
    // Asked of the file system itself, past what this kernel keeps of the file's attributes.
    struct statx now {};
    if (::statx(folder_->Get(), name_.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &now) !=
        0) {
        error = errno;
        return false;
    }
    return makedev(now.stx_dev_major, now.stx_dev_minor) == identity_.st_dev && now.stx_ino == identity_.st_ino &&
           now.stx_size == static_cast<std::uint64_t>(identity_.st_size) &&
           now.stx_mtime.tv_sec == identity_.st_mtim.tv_sec &&
           now.stx_mtime.tv_nsec == static_cast<std::uint32_t>(identity_.st_mtim.tv_nsec) &&
           now.stx_ctime.tv_sec == identity_.st_ctim.tv_sec &&
           now.stx_ctime.tv_nsec == static_cast<std::uint32_t>(identity_.st_ctim.tv_nsec);
}

std::optional<TSourceFile::TLastLook> TSourceFile::OpenAgain(bool direct, TFileDescriptor& reopened,
                                                             int& error) const {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
    reopened = TFileDescriptor(::openat(folder_->Get(), name_.c_str(), direct ? kFlags | O_DIRECT : kFlags));
    // A file system that takes no O_DIRECT says so at the open; it is read through the cache then.
    if (!reopened.Valid() && direct && errno == EINVAL)
        reopened = TFileDescriptor(::openat(folder_->Get(), name_.c_str(), kFlags));
    if (!reopened.Valid()) {
        error = errno;
        return errno == ENOENT || errno == ELOOP ? TLastLook::Changed : TLastLook::CannotTell;
    }
    struct stat now {};
    if (::fstat(reopened.Get(), &now) != 0) {
        error = errno;
        return TLastLook::CannotTell;
    }
    if (!SameFileUnchanged(identity_, now)) return TLastLook::Changed;
    return std::nullopt;
}

TSourceFile::TLastLook TSourceFile::AttributesAsCarried(const TFileAttributes& now, int& error) const {
    // A listing answered "not supported" gives none, as it did at the opening (and then the
    // output carries none); any other failure leaves them unknown.
    if (const TFileOutcome unread = now.Unread(path_, {})) {
        error = unread->cause.error;
        return TLastLook::CannotTell;
    }
    return attributes_.SameUserAttributes(now) ? TLastLook::Unchanged : TLastLook::Changed;
}

TSourceFile::TLastLook TSourceFile::LookPastTheCache(std::uint32_t crc, std::uint64_t length,
                                                     const std::function<bool()>& goOn, int& error) const {
    // Another writer may have changed the file through the server or the daemon behind the
    // mount; neither our watch nor this kernel's attributes and pages need know. So the file is
    // opened again by its name, which has a daemon that keeps attributes of its own (sshfs) ask
    // its server; the name is asked afresh; and the file is read whole with O_DIRECT, whose reads
    // this kernel passes to the file system even where it keeps pages of the file that a stale
    // attribute let it keep.
    const auto named = [&]() -> std::optional<TLastLook> {
        int statError = 0;
        if (StillAtItsNameFreshly(statError)) return std::nullopt;
        if (statError == 0 || statError == ENOENT || statError == ENOTDIR) return TLastLook::Changed;
        error = statError;
        return TLastLook::CannotTell;
    };
    TFileDescriptor reopened;
    if (const auto look = OpenAgain(true, reopened, error)) return *look;
    if (const auto look = named()) return *look;
    TLastLook look = ReadsAsCompressed(reopened.Get(), crc, length, goOn, error);
    if (look == TLastLook::CannotTell && error == EINVAL) {
        // Opened with O_DIRECT but its reads refused (an alignment the file system wants): read
        // through the cache, whose pages of the file go first.
        error = 0;
        if (const auto again = OpenAgain(false, reopened, error)) return *again;
        // ignored: a refused hint leaves the read to meet this kernel's pages, as it would anyway.
        (void)::posix_fadvise(reopened.Get(), 0, 0, POSIX_FADV_DONTNEED);
        look = ReadsAsCompressed(reopened.Get(), crc, length, goOn, error);
    }
    if (look != TLastLook::Unchanged) return look;
    if ((look = AttributesAsCarried(TFileAttributes::Of(reopened.Get()), error)) != TLastLook::Unchanged) return look;
    // A write that ended during the read, where it had already passed: seen only in the file's
    // size and times, which the file system is asked for once more, past its daemon's cache by a
    // fresh open. That open is closed before the name's last question (a close on FUSE is one
    // more round to the daemon), and right after that question and the watch comes the removal.
    (void)reopened.Close();  // ignored, as the next: opened only to read, and judged already
    if (const auto again = OpenAgain(false, reopened, error)) return *again;
    (void)reopened.Close();
    if (const auto again = named()) return *again;
    return watch_.Seen() == TChangeWatch::TSeen::Changed ? TLastLook::Changed : TLastLook::Unchanged;
}

TFileOutcome TSourceFile::LookBeforeRemoval(std::uint32_t crc, std::uint64_t length,
                                            const std::function<bool()>& goOn) const {
    int error = 0;
    switch (Look(crc, length, goOn, error)) {
    case TLastLook::Unchanged:
        return {};
    case TLastLook::Changed:
        return TFileFailure(TFailed::SourceChanged, path_);
    case TLastLook::Stopped:
        return TFileFailure(TFailed::Unverified, path_, TFailureCause(ECANCELED));
    case TLastLook::CannotTell:
        break;
    }
    return TFileFailure(TFailed::Unverified, path_, TFailureCause(error));
}

TSourceFile::TLastLook TSourceFile::Look(std::uint32_t crc, std::uint64_t length, const std::function<bool()>& goOn,
                                         int& error) const {
    // Where other writers go unseen, a write the watch saw is still a change, but its silence
    // proves nothing.
    if (writersUnseen_)
        return watch_.Seen() == TChangeWatch::TSeen::Changed ? TLastLook::Changed
                                                            : LookPastTheCache(crc, length, goOn, error);
    if (!StillAtItsName()) return TLastLook::Changed;
    const TChangeWatch::TSeen seen = watch_.Seen();
    if (seen == TChangeWatch::TSeen::Changed) return TLastLook::Changed;
    if (seen == TChangeWatch::TSeen::Unknown) {
        // Without a watch the time stamps alone cannot tell a same-size rewrite within one tick
        // of the file system's clock: what is there now must be what was compressed. The file
        // still open is the very one; else the name's, which must be the same file.
        TFileDescriptor reopened;
        int fd = file_.Get();
        if (fd < 0) {
            if (const auto look = OpenAgain(false, reopened, error)) return *look;
            fd = reopened.Get();
        }
        if (const TLastLook look = ReadsAsCompressed(fd, crc, length, goOn, error); look != TLastLook::Unchanged)
            return look;
    }
    // The output carries the attributes read when the file was opened; the file must still have
    // those and no others: asked of the file still open, else of its name, which the name's look
    // below holds to the same file. Then the name and the watch once more, the watch last, right
    // before the removal: it hears an attribute set meanwhile too.
    const TFileAttributes now = file_.Valid() ? TFileAttributes::Of(file_.Get()) : TFileAttributes::OfName(folder_->Get(), name_);
    if (const TLastLook look = AttributesAsCarried(now, error); look != TLastLook::Unchanged) return look;
    if (!StillAtItsName()) return TLastLook::Changed;
    return watch_.Seen() == TChangeWatch::TSeen::Changed ? TLastLook::Changed : TLastLook::Unchanged;
}

TSourceFile::TLastLook TSourceFile::ReadsAsCompressed(int fd, std::uint32_t crc, std::uint64_t length,
                                                      const std::function<bool()>& goOn, int& error) const {
    // Aligned and a whole number of pages, as a read with O_DIRECT wants its buffer and offsets.
    constexpr std::size_t kPiece = 256 * 1024;
    constexpr std::size_t kAlignment = 4096;
    const std::unique_ptr<std::uint8_t, TFreeMemory> piece(static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, kPiece)));
    if (!piece) {
        error = ENOMEM;
        return TLastLook::CannotTell;
    }
    std::uint64_t done = 0;
    std::uint32_t sum = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, piece.get(), kPiece, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return TLastLook::CannotTell;
        }
        if (got == 0) break;
        done += static_cast<std::uint64_t>(got);
        if (done > length) return TLastLook::Changed;
        sum = static_cast<std::uint32_t>(libdeflate_crc32(sum, piece.get(), static_cast<std::size_t>(got)));
        if (!goOn()) return TLastLook::Stopped;
    }
    return done == length && sum == crc ? TLastLook::Unchanged : TLastLook::Changed;
}

TFileOutcome TSourceFile::Remove() const {
    if (::unlinkat(folder_->Get(), name_.c_str(), 0) == 0) return {};
    return TFileFailure(TFailed::Delete, path_, TFailureCause(errno));
}
