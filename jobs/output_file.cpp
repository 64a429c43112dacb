// The destination of one file: create privately, publish atomically, or leave nothing. Syncing is
// not done here: only an output whose source is to go needs it, once per group (removal_queue).
#include "jobs/output_file.h"

#include "jobs/file_system_kind.h"

#include "jobs/texts.h"

#include <dirent.h>
#include <sys/statfs.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>

namespace {

constexpr const char* kAccessAclAttribute = "system.posix_acl_access";
constexpr const char* kTemporaryPrefix = ".wemble-";

// The first eight hex digits of an id file such as /etc/machine-id, dashes skipped.
std::string ShortId(const char* file) {
    std::ifstream in(file);
    std::string id;
    char c;
    while (id.size() < 8 && in.get(c))
        if (std::isxdigit(static_cast<unsigned char>(c))) id += static_cast<char>(std::tolower(c));
    return id.size() == 8 ? id : std::string(8, '0');
}

// Whether the folder is marked append-only (chattr +a): names can be added to it, never taken
// away, so a named temporary could neither take the output name nor be removed again. statx
// answers through any descriptor, one that only names the folder too.
bool AppendOnly(int folder) {
    struct statx attributes {};
    if (::statx(folder, "", AT_EMPTY_PATH, 0, &attributes) == 0 && (attributes.stx_attributes_mask & STATX_ATTR_APPEND))
        return (attributes.stx_attributes & STATX_ATTR_APPEND) != 0;
    int flags = 0;
    return ::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

bool ProcessAlive(pid_t pid) {
    // EPERM: alive, but another user's.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// A step of sealing that the file system does not carry out: a FUSE driver that leaves the call
// out (ENOSYS), a file system without the attribute (EOPNOTSUPP, ENOTSUP), or FAT refusing a mode
// it cannot store (EPERM). What the file keeps instead is then judged by NoMoreReadable.
bool NotSupportedThere(int error) {
    return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == EPERM;
}

// Whether the output, as its file system shows it, lets no one read it whom the source does not
// let: its owner, its group and everyone else in turn. The user running the job has read the
// source, so an output of theirs grants them nothing new. A member of a group is not known here,
// so a group or an owner other than the source's counts only through what the source lets everyone
// read. The source's group bits count only when its ACL is carried over with them or it has none:
// beside an ACL they are its mask, not what its group may do.
bool NoMoreReadable(const struct stat& output, const struct stat& source, bool sourceGroupBitsHold) {
    // Our own user cannot change under us: asked once.
    static const uid_t self = ::geteuid();
    const bool everyone = (source.st_mode & S_IROTH) != 0;
    const bool ownerMay = output.st_uid == self || everyone ||
                          (output.st_uid == source.st_uid && (source.st_mode & S_IRUSR) != 0);
    const bool groupMay =
        everyone || (output.st_gid == source.st_gid && sourceGroupBitsHold && (source.st_mode & S_IRGRP) != 0);
    return ((output.st_mode & S_IRUSR) == 0 || ownerMay) && ((output.st_mode & S_IRGRP) == 0 || groupMay) &&
           ((output.st_mode & S_IROTH) == 0 || everyone);
}

}  // namespace

// ---- Temporary names ------------------------------------------------------------------------

TTemporaryNames::TTemporaryNames()
    : machine_(ShortId("/etc/machine-id")), boot_(ShortId("/proc/sys/kernel/random/boot_id")) {}

std::string TTemporaryNames::NewName() const {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string name = kTemporaryPrefix + machine_ + boot_ + "-" + std::to_string(::getpid()) + "-";
    for (int i = 0; i < 8; ++i) name += kAlphabet[device() % (sizeof kAlphabet - 1)];
    return name;
}

bool TTemporaryNames::IsStale(const std::string& name, uid_t owner) const {
    // .wemble-MMMMMMMMBBBBBBBB-PID-RANDOM
    const std::string prefix = kTemporaryPrefix;
    if (owner != ::geteuid() || name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::size_t at = prefix.size();
    if (name.size() < at + 18 || name[at + 16] != '-') return false;
    if (name.compare(at, 8, machine_) != 0) return false;  // another machine's: its run may go on
    const std::size_t pidEnd = name.find('-', at + 17);
    if (pidEnd == std::string::npos || pidEnd == at + 17) return false;
    pid_t pid = 0;
    for (std::size_t i = at + 17; i < pidEnd; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])) || pid > 100'000'000) return false;
        pid = pid * 10 + (name[i] - '0');
    }
    if (name.compare(at + 8, 8, boot_) != 0) return true;  // an earlier boot of this machine
    return pid != ::getpid() && !ProcessAlive(pid);
}

void TTemporaryNames::SweepOnce(int folder) {
    struct stat self {};
    if (::fstat(folder, &self) != 0 || !swept_.insert({self.st_dev, self.st_ino}).second) return;
    // A descriptor of its own: reading a folder moves the offset it shares with its duplicates.
    DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.compare(0, 8, kTemporaryPrefix) != 0) continue;
        struct stat found {};
        if (::fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(found.st_mode)) continue;
        // ignored: a stale temporary that stays is tried again by the next start; it is no file's.
        if (IsStale(name, found.st_uid)) (void)::unlinkat(folder, name.c_str(), 0);
    }
    ::closedir(listing);
}

// ---- The output ---------------------------------------------------------------------------

TMadeOrFailure<TOutputFile> TOutputFile::Create(int folder, long nameMax, std::string name, std::string shownName,
                                       TTemporaryNames& names, mode_t mode) {
    std::unique_ptr<TOutputFile> output(new TOutputFile(folder, std::move(name), std::move(shownName), names));
    if (TFileOutcome failure = output->CreateIt(nameMax, mode)) return std::move(*failure);
    return output;
}

TOutputFile::TOutputFile(int folder, std::string name, std::string shownName, TTemporaryNames& names)
    : folder_(folder), name_(std::move(name)), shownName_(std::move(shownName)), names_(names) {}

TFileOutcome TOutputFile::CreateIt(long nameMax, mode_t mode) {
    const auto refuseFor = [this](const std::string& cause, int error = 0) {
        return TFileFailure(TFailed::Create, shownName_, TFailureCause::Words(cause, error));
    };
    const auto refuse = [&](int error) { return refuseFor(texts::SystemCause(error), error); };

    // A shortened name would be another file's name: too long is refused, never cut.
    if (name_.size() > static_cast<std::size_t>(nameMax > 0 ? nameMax : NAME_MAX)) return refuse(ENAMETOOLONG);

    // What stands at the name now: a folder is never replaced, and a read-only file is kept as the
    // user marked it. A symlink is itself replaced, so its target is never touched.
    struct stat existing {};
    if (::fstatat(folder_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode)) return refuse(EISDIR);
        if (S_ISREG(existing.st_mode) && (existing.st_mode & 0222) == 0) return refuse(EACCES);
        // Replacing it would take a name out of the folder, which an append-only one refuses.
        if (AppendOnly(folder_)) return refuseFor(texts::AppendOnlyFolder());
    }

    fd_ = TFileDescriptor(::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode & 0777));
    if (!fd_.Valid()) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return refuse(errno);
        // A named temporary would stay in an append-only folder for good.
        if (AppendOnly(folder_)) return refuseFor(texts::AppendOnlyFolder());
        names_.SweepOnce(folder_);
        int error = EEXIST;
        for (int attempt = 0; attempt < 16 && !fd_.Valid() && error == EEXIST; ++attempt) {
            tempName_ = names_.NewName();
            fd_ = TFileDescriptor(
                ::openat(folder_, tempName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            error = fd_.Valid() ? 0 : errno;
        }
        if (!fd_.Valid()) {
            tempName_.clear();
            return refuse(error);
        }
    }
    struct stat own {};
    if (::fstat(fd_.Get(), &own) != 0) {
        const int error = errno;
        Discard();
        return refuse(error);
    }
    device_ = own.st_dev;
    inode_ = own.st_ino;
    owner_ = own.st_uid;
    group_ = own.st_gid;
    mode_ = own.st_mode & 07777;
    return {};
}

TOutputFile::~TOutputFile() {
    if (!published_) Discard();
}

void TOutputFile::Discard(TFileFailure* failure) {
    (void)fd_.Close();  // ignored: what it held is thrown away; its name's removal is what is told
    if (!tempName_.empty() && ::unlinkat(folder_, tempName_.c_str(), 0) != 0 && errno != ENOENT && failure) {
        failure->temporaryError = errno;
        failure->temporaryLeft = DirectoryOf(shownName_) + "/" + tempName_;
    }
    tempName_.clear();
}

TFileOutcome TOutputFile::Fail(texts::TPublishStep step, int error) {
    return FailFor(TFileFailure(TFailed::Publish, shownName_, TFailureCause::Publishing(step, error)));
}

TFileOutcome TOutputFile::FailFor(TFileFailure failure) {
    Discard(&failure);
    return failure;
}

TFileOutcome TOutputFile::CarryAttributes(const TFileAttributes& attributes, const std::string& sourcePath) {
    if (attributes.User().empty()) return {};
    // Setting a user attribute takes write access to the file, which a temporary made with a
    // read-only source's bits lacks (its owner is refused like anyone else): it gets the owner's
    // write bit until Seal gives it its own. No one else can open it meanwhile.
    if ((mode_ & S_IWUSR) == 0 && ::geteuid() != 0 && ::fchmod(fd_.Get(), mode_ | S_IWUSR) == 0) mode_ |= S_IWUSR;
    return attributes.CarryTo(fd_.Get(), sourcePath, shownName_);
}

TFileOutcome TOutputFile::Seal(const struct stat& source, const std::vector<char>& accessAcl) {
    const int fd = fd_.Get();
    // Never more readable than the source: if its group cannot be given, neither can group access.
    mode_t mode = source.st_mode & 0777;
    // A file the user made in their own folder is theirs already: a call to give it its owner
    // would change nothing.
    bool groupGiven = (owner_ == source.st_uid && group_ == source.st_gid) ||
                      ::fchown(fd, source.st_uid, source.st_gid) == 0 ||
                      ::fchown(fd, static_cast<uid_t>(-1), source.st_gid) == 0;
    if (!groupGiven) {
        struct stat own {};
        groupGiven = ::fstat(fd, &own) == 0 && own.st_gid == source.st_gid;
    }
    if (!groupGiven) mode &= ~static_cast<mode_t>(0070);

    // A file system without permission bits (FAT, exFAT, NTFS without a user mapping) cannot take
    // the mode; what it keeps instead is judged below, by what the file then shows. A file made
    // with the mode already (the umask left it whole, no ACL came into it) needs no chmod.
    int modeError = 0;
    std::optional<mode_t> current = mode_;  // the file's bits now; none when an ACL's removal changed them
    const auto setMode = [&]() {
        if (::fchmod(fd, mode) == 0) {
            current = mode;
            return true;
        }
        modeError = errno;
        return NotSupportedThere(modeError);
    };
    // The source's ACL, carried over whole; without it its named users and groups would be
    // judged by the permission bits alone. Where it cannot be, only the owner keeps access.
    bool aclCarried = false;
    if (!accessAcl.empty() && groupGiven) {
        if (!setMode()) return Fail(texts::TPublishStep::Permissions, modeError);
        aclCarried = ::fsetxattr(fd, kAccessAclAttribute, accessAcl.data(), accessAcl.size(), 0) == 0;
    }
    if (!aclCarried) {
        if (!accessAcl.empty()) mode &= 0700;
        // A default ACL of the folder gave the new file entries of its own; the source has none.
        // Asking costs less than removing: removing nothing still writes to the file system's
        // journal. Where extended attributes are not there at all, neither is such an ACL.
        const ssize_t inherited = ::fgetxattr(fd, kAccessAclAttribute, nullptr, 0);
        if (inherited >= 0 || (errno != ENODATA && errno != ENOTSUP && errno != ENOSYS)) {
            if (::fremovexattr(fd, kAccessAclAttribute) != 0 && errno != ENODATA && errno != ENOTSUP && errno != ENOSYS)
                mode &= 0700;
            current.reset();  // the ACL's mask stood in the group bits
        }
        if (current != mode && !setMode()) return Fail(texts::TPublishStep::Permissions, modeError);
    }
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    (void)::futimens(fd, times);  // ignored: a missing time stamp loses no data, as gzip's own

    // The last word is the file's own: a file system may have refused a step, or said yes and kept
    // a mode of its own (exFAT shows every file as the mount's mode).
    struct stat own {};
    if (::fstat(fd, &own) != 0) return Fail(texts::TPublishStep::Permissions, errno);
    if (!NoMoreReadable(own, source, accessAcl.empty() || aclCarried))
        return FailFor(TFileFailure(TFailed::MoreReadable, shownName_, TFailureCause(modeError)));
    return {};
}

TFileOutcome TOutputFile::Publish(bool keepOpen) {
    const int fd = fd_.Get();
    if (tempName_.empty()) {
        // An unnamed file gets its name by a link; straight to the output name when that is free.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), folder_, name_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno != EEXIST) return Fail(texts::TPublishStep::Name, errno);
            // Made append-only since the output was begun: a hidden name could not be undone.
            if (AppendOnly(folder_))
                return FailFor(TFileFailure(TFailed::Create, shownName_, TFailureCause::Words(texts::AppendOnlyFolder())));
            names_.SweepOnce(folder_);
            int error = EEXIST;
            for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
                tempName_ = names_.NewName();
                error =
                    ::linkat(AT_FDCWD, self.c_str(), folder_, tempName_.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
            }
            if (error != 0) {
                tempName_.clear();
                return Fail(texts::TPublishStep::Name, error);
            }
        }
    }
    if (!tempName_.empty()) {
        // Where a driver ties an open file to its name (fusefat writes a file's last data out
        // under the name it was opened by, after a rename too), the file is closed before it is
        // renamed and, when it is wanted still, opened again under its new name.
        struct statfs where {};
        const bool reopen = ::fstatfs(folder_, &where) != 0 || !IsLocalDiskFileSystem(where);
        if (reopen) {
            if (const int error = fd_.Close(); error != 0) return Fail(texts::TPublishStep::Close, error);
        }
        if (::renameat(folder_, tempName_.c_str(), folder_, name_.c_str()) != 0)
            return Fail(texts::TPublishStep::Name, errno);
        tempName_.clear();
        published_ = true;
        if (!reopen || !keepOpen) return {};
        // The same file, or none: a file put at the name meanwhile is never read back as ours.
        fd_ = TFileDescriptor(::openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat again {};
        if (fd_.Valid() && (::fstat(fd_.Get(), &again) != 0 || again.st_dev != device_ || again.st_ino != inode_))
            (void)fd_.Close();  // ignored: opened only to read, and not ours
        return {};
    }
    published_ = true;
    if (keepOpen) return {};
    if (const int closeError = fd_.Close(); closeError != 0)
        return TFileFailure(TFailed::Publish, shownName_, TFailureCause::Publishing(texts::TPublishStep::Close, closeError));
    return {};
}

void TOutputFile::StartWriteOut() const {
    // Only a hint: where it is refused the fsync that follows does all the work.
    (void)::sync_file_range(fd_.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);  // ignored: the fsync's result tells
}

int TOutputFile::Sync() const { return ::fsync(fd_.Get()) == 0 ? 0 : errno; }

int TOutputFile::WaitWrittenOut() const {
    constexpr unsigned kWriteAndWait = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    return ::sync_file_range(fd_.Get(), 0, 0, kWriteAndWait) == 0 ? 0 : errno;
}

bool TOutputFile::StillAtItsName() const {
    struct stat now {};
    return ::fstatat(folder_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == device_ &&
           now.st_ino == inode_;
}

TFileOutcome TOutputFile::Close() {
    if (const int error = fd_.Close(); error != 0)
        return TFileFailure(TFailed::Publish, shownName_, TFailureCause::Publishing(texts::TPublishStep::Close, error));
    return {};
}
