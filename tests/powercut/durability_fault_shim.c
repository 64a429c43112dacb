/* Preloaded into a deleting batch on powercut_fs: takes one part of the durability step away, as jobs that forgot it
 * would, so the power-cut test can show it sees each. WEMBLE_POWERCUT_FAULT names the part:
 *   no-output-sync      a file's fsync or fdatasync does nothing and says it succeeded;
 *   no-folder-sync      the same for a folder's fsync;
 *   delete-before-sync  every sync is held back, succeeding at once, and made for real only at the first sync after a
 *                       file has been removed: each group's sources go before their outputs are durable.
 * Without it, or with another name, every call goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kNone, kNoOutputSync, kNoFolderSync, kDeleteBeforeSync };

static int Fault(void) {
    static int fault = -1;
    if (fault < 0) {
        const char* name = getenv("WEMBLE_POWERCUT_FAULT");
        fault = !name                                    ? kNone
                : strcmp(name, "no-output-sync") == 0     ? kNoOutputSync
                : strcmp(name, "no-folder-sync") == 0     ? kNoFolderSync
                : strcmp(name, "delete-before-sync") == 0 ? kDeleteBeforeSync
                                                          : kNone;
    }
    return fault;
}

typedef int (*SyncFn)(int);
typedef int (*UnlinkatFn)(int, const char*, int);
typedef int (*UnlinkFn)(const char*);

/* The syncs held back (their descriptors duplicated, so they outlive the program's closes) and whether a file was
 * removed since they began to gather. */
static pthread_mutex_t heldLock = PTHREAD_MUTEX_INITIALIZER;
static int held[4096];
static int heldCount;
static int removedSince;

static void MakeHeldSyncs(void) {
    static SyncFn realFsync;
    if (!realFsync) realFsync = (SyncFn)dlsym(RTLD_NEXT, "fsync");
    for (int i = 0; i < heldCount; ++i) {
        realFsync(held[i]);
        close(held[i]);
    }
    heldCount = 0;
    removedSince = 0;
}

static int Sync(int fd, const char* which) {
    const SyncFn real = (SyncFn)dlsym(RTLD_NEXT, which);
    struct stat self;
    const int folder = fstat(fd, &self) == 0 && S_ISDIR(self.st_mode);
    switch (Fault()) {
    case kNoOutputSync:
        if (!folder) return 0;
        break;
    case kNoFolderSync:
        if (folder) return 0;
        break;
    case kDeleteBeforeSync:
        pthread_mutex_lock(&heldLock);
        if (removedSince) MakeHeldSyncs();
        const int copy = heldCount < (int)(sizeof held / sizeof held[0]) ? dup(fd) : -1;
        if (copy >= 0) held[heldCount++] = copy;
        pthread_mutex_unlock(&heldLock);
        if (copy >= 0) return 0;
        break;
    }
    return real(fd);
}

int fsync(int fd) { return Sync(fd, "fsync"); }
int fdatasync(int fd) { return Sync(fd, "fdatasync"); }

static void Removed(void) {
    if (Fault() != kDeleteBeforeSync) return;
    pthread_mutex_lock(&heldLock);
    removedSince = heldCount > 0;
    pthread_mutex_unlock(&heldLock);
}

int unlinkat(int dir, const char* path, int flags) {
    const int result = ((UnlinkatFn)dlsym(RTLD_NEXT, "unlinkat"))(dir, path, flags);
    if (result == 0) Removed();
    return result;
}

int unlink(const char* path) {
    const int result = ((UnlinkFn)dlsym(RTLD_NEXT, "unlink"))(path);
    if (result == 0) Removed();
    return result;
}

/* What is still held is made at the end, as the late syncs of a real run would be. */
__attribute__((destructor)) static void MakeTheRest(void) {
    if (Fault() != kDeleteBeforeSync) return;
    pthread_mutex_lock(&heldLock);
    MakeHeldSyncs();
    pthread_mutex_unlock(&heldLock);
}
