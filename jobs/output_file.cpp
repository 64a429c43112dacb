// The destination of one file: create privately, publish atomically and durably, or leave nothing.
#include "jobs/output_file.h"

#include "platform/exceptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <random>

namespace {

// A name no other file in the folder is likely to have; collisions are retried by the caller.
std::string RandomTempName() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string name = ".wemble-";
    for (int i = 0; i < 12; ++i) name += kAlphabet[device() % (sizeof kAlphabet - 1)];
    return name;
}

std::string Reason(const std::string& name, int error) {
    return "Could not complete " + name + ": " + ErrorText(error) + ".";
}

}  // namespace

TOutputFile::TOutputFile(std::string name) : name_(std::move(name)), folder_(DirectoryOf(name_)) {
    const auto refuse = [this] { throw EFCreateError(FileCreateErrorText(name_)); };

    const std::string base = BaseNameOf(name_);
    folderFd_ = TFileDescriptor(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd_.Valid() || base.empty()) refuse();
    // A shortened name would be another file's name: too long is refused, never cut.
    const long nameMax = ::fpathconf(folderFd_.Get(), _PC_NAME_MAX);
    if (base.size() > static_cast<std::size_t>(nameMax > 0 ? nameMax : NAME_MAX)) refuse();

    // What stands at the name now: a folder is never replaced, and a read-only file is kept as the
    // user marked it. A symlink is itself replaced, so its target is never touched.
    struct stat existing {};
    if (::fstatat(folderFd_.Get(), base.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode)) refuse();
        if (S_ISREG(existing.st_mode) && (existing.st_mode & 0222) == 0) refuse();
    }

    fd_ = TFileDescriptor(::openat(folderFd_.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd_.Valid()) return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) refuse();
    for (int attempt = 0; attempt < 16 && !fd_.Valid(); ++attempt) {
        tempName_ = RandomTempName();
        fd_ = TFileDescriptor(::openat(folderFd_.Get(), tempName_.c_str(),
                                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd_.Valid() && errno != EEXIST) break;
    }
    if (!fd_.Valid()) {
        tempName_.clear();
        refuse();
    }
}

TOutputFile::~TOutputFile() {
    if (!published_) Discard();
}

std::string TOutputFile::Discard() {
    fd_.Close();
    if (!tempName_.empty()) ::unlinkat(folderFd_.Get(), tempName_.c_str(), 0);
    tempName_.clear();
    return {};
}

std::string TOutputFile::Publish(const struct stat& source, bool durable) {
    const int fd = fd_.Get();
    const auto fail = [this](int error) {
        Discard();
        return Reason(name_, error);
    };

    // Never more readable than the source: if its group cannot be given, neither can group access.
    mode_t mode = source.st_mode & 0777;
    if (::fchown(fd, source.st_uid, source.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), source.st_gid) != 0) {
        struct stat own {};
        if (::fstat(fd, &own) != 0 || own.st_gid != source.st_gid) mode &= ~static_cast<mode_t>(0070);
    }
    if (::fchmod(fd, mode) != 0) return fail(errno);
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(fd, times);  // a missing time stamp loses no data
    // Syncing costs milliseconds a file; it is owed when the source is about to go, since then
    // the output is all that will be left. Otherwise the source still holds the data.
    if (durable && ::fsync(fd) != 0) return fail(errno);

    const std::string base = BaseNameOf(name_);
    if (tempName_.empty()) {
        // An unnamed file gets its name by a link; straight to the output name when that is free.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), folderFd_.Get(), base.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno != EEXIST) return fail(errno);
            int error = EEXIST;
            for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
                tempName_ = RandomTempName();
                error = ::linkat(AT_FDCWD, self.c_str(), folderFd_.Get(), tempName_.c_str(), AT_SYMLINK_FOLLOW) == 0
                            ? 0
                            : errno;
            }
            if (error != 0) {
                tempName_.clear();
                return fail(error);
            }
        }
    }
    if (!tempName_.empty()) {
        if (::renameat(folderFd_.Get(), tempName_.c_str(), folderFd_.Get(), base.c_str()) != 0) return fail(errno);
        tempName_.clear();
    }
    published_ = true;
    const int closeError = fd_.Close();
    if (durable && ::fsync(folderFd_.Get()) != 0 && errno != EINVAL) return Reason(name_, errno);
    if (closeError != 0) return Reason(name_, closeError);
    return {};
}
