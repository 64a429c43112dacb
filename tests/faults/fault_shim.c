/* Preloaded under the fault tests: makes the nth call of a chosen file-system function fail with a chosen errno,
 * or runs a test's action at the exact moment of such a call, as a racing process would. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <zlib.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

/* The armed fault: a function name, how many more calls pass first, and the errno to give. */
static char armedCall[32];
static int armedSkip;
static int armedError;
static int armedPathOnly; /* only calls on paths containing armedPath count */
static char armedPath[256];

__attribute__((visibility("default"))) void wemble_fault_arm(const char* call, int skip, int error, const char* path) {
    strncpy(armedCall, call, sizeof armedCall - 1);
    armedSkip = skip;
    armedError = error;
    armedPathOnly = path != NULL;
    if (path) strncpy(armedPath, path, sizeof armedPath - 1);
}

/* Calls that fail every time until disarmed, as on a file system that does not carry them out at all. */
static struct {
    char call[32];
    int error;
} everyCall[8];

__attribute__((visibility("default"))) void wemble_fault_every(const char* call, int error) {
    for (size_t i = 0; i < sizeof everyCall / sizeof everyCall[0]; ++i)
        if (everyCall[i].call[0] == 0) {
            strncpy(everyCall[i].call, call, sizeof everyCall[i].call - 1);
            everyCall[i].error = error;
            return;
        }
}

/* With a mode set, each file the program creates gets it at once, as a file system that gives every new file its
 * mount's mode (FAT's fmask); 0 leaves the mode asked for. */
static mode_t newFileMode;

__attribute__((visibility("default"))) void wemble_fs_new_file_mode(unsigned mode) { newFileMode = (mode_t)mode; }

__attribute__((visibility("default"))) void wemble_fault_disarm(void) {
    armedCall[0] = 0;
    memset(everyCall, 0, sizeof everyCall);
    newFileMode = 0;
}

static int Strikes(const char* call, const char* path) {
    for (size_t i = 0; i < sizeof everyCall / sizeof everyCall[0]; ++i)
        if (everyCall[i].call[0] != 0 && strcmp(call, everyCall[i].call) == 0) {
            errno = everyCall[i].error;
            return 1;
        }
    if (armedCall[0] == 0 || strcmp(call, armedCall) != 0) return 0;
    if (armedPathOnly && (path == NULL || strstr(path, armedPath) == NULL)) return 0;
    if (armedSkip-- > 0) return 0;
    armedCall[0] = 0;
    errno = armedError;
    return 1;
}

/* The armed hook: calls whose name is in a "|"-separated list; the action runs once, before or after the
 * (skip+1)th of them. */
static char hookCalls[64];
static int hookSkip;
static int hookAfter;
static void (*hookAction)(void*);
static void* hookArgument;

__attribute__((visibility("default"))) void wemble_hook_arm(const char* calls, int skip, int after,
                                                            void (*action)(void*), void* argument) {
    hookCalls[0] = '|';
    strncpy(hookCalls + 1, calls, sizeof hookCalls - 3);
    strcat(hookCalls, "|");
    hookSkip = skip;
    hookAfter = after;
    hookArgument = argument;
    hookAction = action;
}

__attribute__((visibility("default"))) void wemble_hook_disarm(void) { hookAction = NULL; }

/* Whether `call` is among the armed hook's, at this side of the call. */
static int HookWants(const char* call, int after) {
    char needle[40];
    if (hookAction == NULL || hookAfter != after) return 0;
    needle[0] = '|';
    strncpy(needle + 1, call, sizeof needle - 3);
    needle[sizeof needle - 2] = 0;
    strcat(needle, "|");
    return strstr(hookCalls, needle) != NULL;
}

static void Hook(const char* call, int after) {
    char needle[40];
    if (hookAction == NULL || hookAfter != after) return;
    needle[0] = '|';
    strncpy(needle + 1, call, sizeof needle - 3);
    needle[sizeof needle - 2] = 0;
    strcat(needle, "|");
    if (strstr(hookCalls, needle) == NULL) return;
    if (hookSkip-- > 0) return;
    void (*action)(void*) = hookAction;
    hookAction = NULL;
    action(hookArgument);
}

/* With WEMBLE_SHIM_NO_TMPFILE set, every folder refuses unnamed temporary files, as some file systems do. */
static int RefusesTmpfile(int flags) {
    return (flags & O_TMPFILE) == O_TMPFILE && getenv("WEMBLE_SHIM_NO_TMPFILE") != NULL;
}

/* With a type set, fstatfs reports it for every file, as if all were on a file system of that kind. */
static long fakeFsType;

__attribute__((visibility("default"))) void wemble_fs_type(long type) { fakeFsType = type; }

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    if (Strikes("open", path)) return -1;
    return NEXT(open)(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    if (Strikes("openat", path)) return -1;
    if (RefusesTmpfile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = NEXT(openat)(dir, path, flags, mode);
    if (fd >= 0 && newFileMode != 0 && ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE))
        NEXT(fchmod)(fd, newFileMode);
    return fd;
}

/* What sealing an output asks of the file system: owner, permission bits, ACL and times. */
int fchmod(int fd, mode_t mode) {
    if (Strikes("fchmod", NULL)) return -1;
    return NEXT(fchmod)(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
    if (Strikes("fchown", NULL)) return -1;
    return NEXT(fchown)(fd, owner, group);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    if (Strikes("fsetxattr", name)) return -1;
    return NEXT(fsetxattr)(fd, name, value, size, flags);
}

int fremovexattr(int fd, const char* name) {
    if (Strikes("fremovexattr", name)) return -1;
    return NEXT(fremovexattr)(fd, name);
}

int futimens(int fd, const struct timespec times[2]) {
    if (Strikes("futimens", NULL)) return -1;
    return NEXT(futimens)(fd, times);
}

ssize_t read(int fd, void* buffer, size_t count) {
    if (Strikes("read", NULL)) return -1;
    return NEXT(read)(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    if (Strikes("write", NULL)) return -1;
    return NEXT(write)(fd, buffer, count);
}

/* The order of syncs, when watched: each regular file's completed fsync is noted, and a folder's fsync first waits a
 * moment, so the program can do more meanwhile, then counts the names in it ending in ".gz" whose file has not been
 * synced: names that the folder's sync would make durable before their content. */
static pthread_mutex_t syncLock = PTHREAD_MUTEX_INITIALIZER;
static int syncWatch;
static useconds_t syncFolderDelay;
static struct {
    dev_t dev;
    ino_t ino;
} syncedFiles[65536];
static int syncedCount;
static int syncViolations;

__attribute__((visibility("default"))) void wemble_sync_watch(int on, unsigned folderDelayMicros) {
    pthread_mutex_lock(&syncLock);
    syncWatch = on;
    syncFolderDelay = folderDelayMicros;
    syncedCount = 0;
    syncViolations = 0;
    pthread_mutex_unlock(&syncLock);
}

__attribute__((visibility("default"))) int wemble_sync_violations(void) {
    pthread_mutex_lock(&syncLock);
    const int count = syncViolations;
    pthread_mutex_unlock(&syncLock);
    return count;
}

static int Synced(const struct stat* file) {
    for (int i = 0; i < syncedCount; ++i)
        if (syncedFiles[i].dev == file->st_dev && syncedFiles[i].ino == file->st_ino) return 1;
    return 0;
}

static void CountUnsyncedNames(int folder) {
    DIR* listing = fdopendir(NEXT(openat)(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!listing) return;
    const struct dirent* entry;
    while ((entry = readdir(listing)) != NULL) {
        const size_t length = strlen(entry->d_name);
        struct stat file;
        if (length < 3 || strcmp(entry->d_name + length - 3, ".gz") != 0) continue;
        if (NEXT(fstatat)(folder, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!Synced(&file)) ++syncViolations;
    }
    closedir(listing);
}

int fsync(int fd) {
    if (Strikes("fsync", NULL)) return -1;
    struct stat self;
    const int watched = syncWatch && fstat(fd, &self) == 0;
    if (watched && S_ISDIR(self.st_mode)) {
        usleep(syncFolderDelay);
        pthread_mutex_lock(&syncLock);
        CountUnsyncedNames(fd);
        pthread_mutex_unlock(&syncLock);
    }
    const int result = NEXT(fsync)(fd);
    if (watched && result == 0 && S_ISREG(self.st_mode)) {
        pthread_mutex_lock(&syncLock);
        if (syncedCount < (int)(sizeof syncedFiles / sizeof syncedFiles[0])) {
            syncedFiles[syncedCount].dev = self.st_dev;
            syncedFiles[syncedCount].ino = self.st_ino;
            ++syncedCount;
        }
        pthread_mutex_unlock(&syncLock);
    }
    return result;
}

/* A file system's sync, when watched, waits a moment first as a folder's does, and a name ending in ".gz" taken while
 * it runs counts too: it may be made durable by the sync without its content. Once the sync is over, every ".gz" file
 * in the folder it was asked through counts as synced. */
static int syncfsRunning;

static void NoteNameTaken(const char* name) {
    const size_t length = strlen(name);
    if (!syncWatch || length < 3 || strcmp(name + length - 3, ".gz") != 0) return;
    pthread_mutex_lock(&syncLock);
    if (syncfsRunning) ++syncViolations;
    pthread_mutex_unlock(&syncLock);
}

static void NoteAllSynced(int folder) {
    DIR* listing = fdopendir(NEXT(openat)(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!listing) return;
    const struct dirent* entry;
    while ((entry = readdir(listing)) != NULL) {
        struct stat file;
        if (NEXT(fstatat)(folder, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode)) continue;
        if (syncedCount < (int)(sizeof syncedFiles / sizeof syncedFiles[0])) {
            syncedFiles[syncedCount].dev = file.st_dev;
            syncedFiles[syncedCount].ino = file.st_ino;
            ++syncedCount;
        }
    }
    closedir(listing);
}

int syncfs(int fd) {
    if (Strikes("syncfs", NULL)) return -1;
    const int watched = syncWatch;
    if (watched) {
        pthread_mutex_lock(&syncLock);
        syncfsRunning = 1;
        pthread_mutex_unlock(&syncLock);
        usleep(syncFolderDelay);
    }
    const int result = NEXT(syncfs)(fd);
    if (watched) {
        pthread_mutex_lock(&syncLock);
        syncfsRunning = 0;
        if (result == 0) NoteAllSynced(fd);
        pthread_mutex_unlock(&syncLock);
    }
    return result;
}

int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
    /* Only the waits count: starting a write-back is a hint the program never looks at. */
    if ((flags & SYNC_FILE_RANGE_WAIT_AFTER) && Strikes("sync_file_range", NULL)) return -1;
    return NEXT(sync_file_range)(fd, offset, count, flags);
}

int renameat(int from, const char* old, int to, const char* new_) {
    if (Strikes("renameat", new_)) return -1;
    NoteNameTaken(new_);
    Hook("renameat", 0);
    const int result = NEXT(renameat)(from, old, to, new_);
    Hook("renameat", 1);
    return result;
}

int linkat(int from, const char* old, int to, const char* new_, int flags) {
    if (Strikes("linkat", new_)) return -1;
    NoteNameTaken(new_);
    Hook("linkat", 0);
    const int result = NEXT(linkat)(from, old, to, new_, flags);
    Hook("linkat", 1);
    return result;
}

int unlink(const char* path) {
    if (Strikes("unlink", path)) return -1;
    Hook("unlink", 0);
    return NEXT(unlink)(path);
}

int unlinkat(int dir, const char* path, int flags) {
    if (Strikes("unlinkat", path)) return -1;
    Hook("unlinkat", 0);
    return NEXT(unlinkat)(dir, path, flags);
}

/* With the coarse clock on, every time stamp reads in whole seconds, as on FAT, exFAT or ext4 with small inodes: a
 * same-size rewrite in the second of the last change then leaves a file's size and times as they were. */
static int coarseClock;

__attribute__((visibility("default"))) void wemble_coarse_clock(int on) { coarseClock = on; }

static void Coarsen(struct stat* buffer) {
    if (!coarseClock) return;
    buffer->st_atim.tv_nsec = 0;
    buffer->st_mtim.tv_nsec = 0;
    buffer->st_ctim.tv_nsec = 0;
}

int fstatat(int dir, const char* path, struct stat* buffer, int flags) {
    if (Strikes("fstatat", path)) return -1;
    const int result = NEXT(fstatat)(dir, path, buffer, flags);
    if (result == 0) Coarsen(buffer);
    return result;
}

int fstat(int fd, struct stat* buffer) {
    const int result = NEXT(fstat)(fd, buffer);
    if (result == 0) Coarsen(buffer);
    return result;
}

int inotify_add_watch(int fd, const char* path, uint32_t mask) {
    if (Strikes("inotify_add_watch", path)) return -1;
    return NEXT(inotify_add_watch)(fd, path, mask);
}

int fstatfs(int fd, struct statfs* buffer) {
    const int result = NEXT(fstatfs)(fd, buffer);
    if (result == 0 && fakeFsType != 0) buffer->f_type = fakeFsType;
    return result;
}

/* Reads at an offset of the file whose path ends with `wemble_hook_pread_of`'s name alone count for a "pread" hook:
 * the reads of one file, told apart from those of its output and of the component. */
static char hookPreadOf[256];

__attribute__((visibility("default"))) void wemble_hook_pread_of(const char* pathEnd) {
    strncpy(hookPreadOf, pathEnd, sizeof hookPreadOf - 1);
}

static int PreadOfHookedFile(int fd) {
    char self[40], path[4096];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(self, path, sizeof path - 1);
    if (length < 0) return 0;
    path[length] = 0;
    const size_t end = strlen(hookPreadOf);
    return (size_t)length >= end && strcmp(path + length - end, hookPreadOf) == 0;
}

/* A "statx" hook marks the questions asked past the kernel's cached attributes (AT_STATX_FORCE_SYNC) alone. */
int statx(int dir, const char* path, int flags, unsigned mask, struct statx* buffer) {
    if (flags & AT_STATX_FORCE_SYNC) Hook("statx", 0);
    return NEXT(statx)(dir, path, flags, mask, buffer);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    const int hooked = HookWants("pread", 1) && PreadOfHookedFile(fd);
    const ssize_t result = NEXT(pread)(fd, buffer, count, offset);
    if (hooked) {
        const int saved = errno;
        Hook("pread", 1);
        errno = saved;
    }
    return result;
}

/* The read-back of an output is the program's one use of zlib's inflate: its first call marks that moment. */
int inflate(z_streamp stream, int flush) {
    Hook("inflate", 0);
    return NEXT(inflate)(stream, flush);
}
