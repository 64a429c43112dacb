/* Preloaded under the fault tests: makes the nth call of a chosen file-system function fail with a chosen errno. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>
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

__attribute__((visibility("default"))) void wemble_fault_disarm(void) { armedCall[0] = 0; }

static int Strikes(const char* call, const char* path) {
    if (armedCall[0] == 0 || strcmp(call, armedCall) != 0) return 0;
    if (armedPathOnly && (path == NULL || strstr(path, armedPath) == NULL)) return 0;
    if (armedSkip-- > 0) return 0;
    armedCall[0] = 0;
    errno = armedError;
    return 1;
}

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
    return NEXT(openat)(dir, path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t count) {
    if (Strikes("read", NULL)) return -1;
    return NEXT(read)(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    if (Strikes("write", NULL)) return -1;
    return NEXT(write)(fd, buffer, count);
}

int fsync(int fd) {
    if (Strikes("fsync", NULL)) return -1;
    return NEXT(fsync)(fd);
}

int renameat(int from, const char* old, int to, const char* new_) {
    if (Strikes("renameat", new_)) return -1;
    return NEXT(renameat)(from, old, to, new_);
}

int linkat(int from, const char* old, int to, const char* new_, int flags) {
    if (Strikes("linkat", new_)) return -1;
    return NEXT(linkat)(from, old, to, new_, flags);
}

int unlink(const char* path) {
    if (Strikes("unlink", path)) return -1;
    return NEXT(unlink)(path);
}
