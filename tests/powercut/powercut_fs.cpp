// A FUSE file system over a backing folder that, on a simulated power cut, keeps only what was made durable.
//
// Usage: powercut_fs [-o cut_after=N] BACKING MOUNTPOINT [FUSE options, e.g. -f]
// Usually driven by powercut-run beside this file, which mounts, runs a command, cuts and unmounts.
//
// Every call is passed through to BACKING at once, so while mounted it behaves like any folder.
// Beside it the file system keeps what a disk that honours nothing but fsync would still hold:
// - At mount, everything in BACKING counts as durable.
// - A file's durable content is its content as of its last fsync or fdatasync. It belongs to the
//   inode, so it follows the file through renames and hard links. A file created while mounted
//   and never synced has empty durable content (as ext4 can leave it).
// - A folder's durable entries (name -> inode) are its entries as of its last fsync of that
//   folder; a folder made while mounted starts with none. A file's fsync does not make its name
//   durable, nor a folder's fsync its files' content.
// - After a cut, BACKING holds exactly its durable entries, each folder in it its own durable
//   entries, each file its durable content; names of one inode are hard links of each other. A
//   folder reachable twice (moved, both parents synced) comes back at the first place only.
// Nothing survives in part: an unsynced write is lost whole, as the worst disk would lose it.
//
// The cut: with -o cut_after=N the first N counted operations are performed and every call after
// them fails with EIO, as on a dead disk. Counted are the calls that change or sync something:
// create, mknod, mkdir, symlink, link, unlink, rmdir, rename, write, truncate and open with
// O_TRUNC, chmod, chown, utimens, setxattr, removexattr, fsync, fsyncdir. Reads, lookups and
// listings are not, as a cut between them changes nothing that survives. Run a workload once
// uncut to learn its total N, then cut after each n in 0..N: the counts repeat, because the file
// system runs in one thread and the kernel caches no names or attributes.
// The control file .powercut at the mount's root (the name is taken there, and not listed) is
// never counted and works after the cut: reading it gives "ops=N cut=0|1", writing "cut" cuts.
// After the cut the root still answers stat, with its attributes at mount, as a dead disk's
// cached root would; the kernel needs that before it looks up any name, the control file's too.
// When the FUSE loop ends (fusermount3 -u), if the power was cut, BACKING is rewritten to the
// durable state before the process exits: wait for the process, not only for the unmount.
// Without a cut, BACKING stays as the workload left it, as after a clean shutdown.
// The saved contents live in .BACKING.powercut-XXXXXX beside BACKING (on its file system, so the
// rewrite is links and renames), removed at exit.
//
// Not modelled: attributes (mode, owner, times) are never held back; a file or folder comes back
// with those it has now, or had when its content was saved. Extended attributes and ACLs come
// back only with an inode that is itself kept (content unchanged since its sync, or never synced),
// never on a folder. sync and syncfs, which FUSE does not pass on. O_TMPFILE, which FUSE refuses.
// Writes through a shared mapping reach the file system when the kernel writes them back, so they
// are counted at moments of its choosing. Nothing is really synced to the backing disk, and new
// files belong to the file system's user: run it as the workload's user.
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { Reset(); }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

enum class Kind { File, Folder, Other };
// Where a file's durable content is: still its live content (nothing changed since the last
// sync), a saved copy in the state folder, or nothing at all.
enum class Durable { Live, Saved, Empty };

struct Node {
    Kind kind;
    Durable durable;
    bool named = true;                             // still has a name in BACKING
    std::map<std::string, std::uint64_t> entries;  // a folder's durable entries
};

struct Handle {
    Fd fd;
    std::uint64_t node;
};

std::string g_backing;  // absolute
std::string g_state;    // sibling of BACKING, same file system, removed at exit
Fd g_root;
std::optional<std::uint64_t> g_cutAfter;
std::uint64_t g_ops = 0;
bool g_cut = false;
std::uint64_t g_rootNode = 0;
struct stat g_rootStat;  // as a dead disk's cached root inode still answers
std::uint64_t g_nextNode = 1;
std::map<std::uint64_t, Node> g_nodes;
std::map<std::pair<dev_t, ino_t>, std::uint64_t> g_byInode;  // only for inodes still named

constexpr const char* kControl = "/.powercut";

// The control file is opened with no handle of ours; a call with a handle may come without a path.
bool IsControl(const char* path, const fuse_file_info* fi) {
    return fi ? fi->fh == 0 : path && !std::strcmp(path, kControl);
}

// The path relative to BACKING, for the *at calls.
const char* Rel(const char* path) { return path[1] ? path + 1 : "."; }

// The gate every call passes. Closing and the control file stay out of it.
bool Alive(bool counted) {
    if (g_cut) return false;
    if (!counted) return true;
    if (g_cutAfter && g_ops >= *g_cutAfter) {
        g_cut = true;
        std::fprintf(stderr, "powercut_fs: power cut after %llu operations\n", (unsigned long long)g_ops);
        return false;
    }
    ++g_ops;
    return true;
}

std::uint64_t NodeFor(const struct stat& st, Durable fresh = Durable::Empty) {
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    if (auto found = g_byInode.find(key); found != g_byInode.end()) return found->second;
    const Kind kind = S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
    // A symlink or a FIFO cannot change after it is made, so it is as durable as its name.
    const std::uint64_t id = g_nextNode++;
    g_nodes[id] = Node{kind, kind == Kind::Other ? Durable::Live : fresh, true, {}};
    g_byInode[key] = id;
    return id;
}

std::optional<std::uint64_t> NodeAt(const char* path) {
    struct stat st;
    if (::fstatat(g_root.Get(), Rel(path), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return NodeFor(st);
}

// The entries of an open folder, name -> node, as they are now.
std::map<std::string, std::uint64_t> EntriesOf(int folder, Durable fresh) {
    std::map<std::string, std::uint64_t> entries;
    DirStream dir(::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!dir) return entries;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            entries[entry->d_name] = NodeFor(st, fresh);
    }
    return entries;
}

// Takes in everything under `folder` as durable.
void Snapshot(int folder, std::uint64_t id) {
    g_nodes[id].entries = EntriesOf(folder, Durable::Live);
    for (const auto& [name, child] : g_nodes[id].entries) {
        if (g_nodes[child].kind != Kind::Folder) continue;
        Fd sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.Valid()) Snapshot(sub.Get(), child);
    }
}

std::string SavedPath(std::uint64_t id) { return g_state + "/" + std::to_string(id); }

// Gives `path` the owner, mode and times of `st`; times last, as the others would touch them.
void Adopt(const struct stat& st, const std::string& path) {
    if (::lchown(path.c_str(), st.st_uid, st.st_gid) != 0) { /* a copy owned by us is still a copy */
    }
    if (!S_ISLNK(st.st_mode)) ::chmod(path.c_str(), st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

int CopyContent(int from, const std::string& to) {
    struct stat st;
    if (::fstat(from, &st) != 0) return -errno;
    const std::string temporary = to + ".part";
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.Valid()) return -errno;
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
        if (got < 0) return -errno;
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.Get(), buffer.data() + done, got - done);
            if (put < 0) return -errno;
            done += put;
        }
        at += got;
    }
    Adopt(st, temporary);
    return ::rename(temporary.c_str(), to.c_str()) == 0 ? 0 : -errno;
}

// An open descriptor may be write-only; /proc gives a readable one, even for an unlinked file.
Fd Readable(int fd) { return Fd(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC)); }

// Before the live content changes or loses its last name, the durable content is saved apart.
int Preserve(std::uint64_t id, int fd, const char* path) {
    Node& node = g_nodes[id];
    if (node.durable != Durable::Live) return 0;
    const std::string saved = SavedPath(id);
    if (node.kind == Kind::Other) {
        // It never changes: keeping its inode under another name is enough.
        if (::linkat(g_root.Get(), Rel(path), AT_FDCWD, saved.c_str(), 0) != 0) return -errno;
    } else {
        Fd source = fd >= 0 ? Readable(fd) : Fd(::openat(g_root.Get(), Rel(path), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!source.Valid()) return -errno;
        if (const int error = CopyContent(source.Get(), saved); error != 0) return error;
    }
    node.durable = Durable::Saved;
    return 0;
}

// For unlink, rmdir and a rename's target: the node there, and whether this is its last name.
struct Losing {
    std::uint64_t id;
    std::pair<dev_t, ino_t> inode;
    bool last;
};

std::optional<Losing> BeforeLosingName(const char* path, int& error) {
    struct stat st;
    error = 0;
    if (::fstatat(g_root.Get(), Rel(path), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    const Losing losing{NodeFor(st), {st.st_dev, st.st_ino}, S_ISDIR(st.st_mode) || st.st_nlink <= 1};
    if (losing.last && !S_ISDIR(st.st_mode)) error = Preserve(losing.id, -1, path);
    return losing;
}

// Its inode number may now be reused by the backing file system for another file.
void AfterLosingName(const std::optional<Losing>& losing) {
    if (!losing || !losing->last) return;
    g_nodes[losing->id].named = false;
    g_byInode.erase(losing->inode);
}

int Result(int status) { return status < 0 ? -errno : 0; }

Handle& HandleOf(fuse_file_info* fi) { return *reinterpret_cast<Handle*>(fi->fh); }

// --- The control file ---

std::string ControlText() { return "ops=" + std::to_string(g_ops) + " cut=" + (g_cut ? "1" : "0") + "\n"; }

// --- The calls ---

void* Init(fuse_conn_info*, fuse_config* cfg) {
    // Every lookup and stat reaches us, so counts do not depend on how long the kernel caches.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    // An unlinked open file is really unlinked, not hidden under a .fuse_hidden name.
    cfg->hard_remove = 1;
    cfg->nullpath_ok = 1;
    cfg->use_ino = 1;
    return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
    if (IsControl(path, fi)) {
        *st = {};
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
        return 0;
    }
    // The kernel checks the root before every lookup, the control file's too.
    if (g_cut && path && !std::strcmp(path, "/")) {
        *st = g_rootStat;
        return 0;
    }
    if (!Alive(false)) return -EIO;
    if (fi) return Result(::fstat(HandleOf(fi).fd.Get(), st));
    return Result(::fstatat(g_root.Get(), Rel(path), st, AT_SYMLINK_NOFOLLOW));
}

int ReadLink(const char* path, char* buffer, size_t size) {
    if (!Alive(false)) return -EIO;
    const ssize_t got = ::readlinkat(g_root.Get(), Rel(path), buffer, size - 1);
    if (got < 0) return -errno;
    buffer[got] = '\0';
    return 0;
}

int Made(const char* path, int status) {
    if (status != 0) return -errno;
    NodeAt(path);
    return 0;
}

int MkNod(const char* path, mode_t mode, dev_t rdev) {
    if (!Alive(true)) return -EIO;
    return Made(path, ::mknodat(g_root.Get(), Rel(path), mode, rdev));
}

int MkDir(const char* path, mode_t mode) {
    if (!Alive(true)) return -EIO;
    return Made(path, ::mkdirat(g_root.Get(), Rel(path), mode));
}

int SymLink(const char* target, const char* path) {
    if (!Alive(true)) return -EIO;
    return Made(path, ::symlinkat(target, g_root.Get(), Rel(path)));
}

int Unlink(const char* path) {
    if (!Alive(true)) return -EIO;
    int error;
    const auto losing = BeforeLosingName(path, error);
    if (error != 0) return error;
    if (::unlinkat(g_root.Get(), Rel(path), 0) != 0) return -errno;
    AfterLosingName(losing);
    return 0;
}

int RmDir(const char* path) {
    if (!Alive(true)) return -EIO;
    int error;
    const auto losing = BeforeLosingName(path, error);
    if (::unlinkat(g_root.Get(), Rel(path), AT_REMOVEDIR) != 0) return -errno;
    AfterLosingName(losing);
    return 0;
}

int Rename(const char* from, const char* to, unsigned int flags) {
    if (!Alive(true)) return -EIO;
    std::optional<Losing> losing;
    if (!(flags & (RENAME_NOREPLACE | RENAME_EXCHANGE))) {
        const auto source = NodeAt(from);
        int error;
        losing = BeforeLosingName(to, error);
        if (error != 0) return error;
        if (losing && source == losing->id) losing.reset();  // two names of one inode: nothing happens
    }
    if (::renameat2(g_root.Get(), Rel(from), g_root.Get(), Rel(to), flags) != 0) return -errno;
    AfterLosingName(losing);
    return 0;
}

int Link(const char* from, const char* to) {
    if (!Alive(true)) return -EIO;
    return Result(::linkat(g_root.Get(), Rel(from), g_root.Get(), Rel(to), 0));
}

int ChMod(const char* path, mode_t mode, fuse_file_info* fi) {
    if (IsControl(path, fi)) return -EPERM;
    if (!Alive(true)) return -EIO;
    if (fi) return Result(::fchmod(HandleOf(fi).fd.Get(), mode));
    return Result(::fchmodat(g_root.Get(), Rel(path), mode, 0));
}

int ChOwn(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    if (IsControl(path, fi)) return -EPERM;
    if (!Alive(true)) return -EIO;
    if (fi) return Result(::fchown(HandleOf(fi).fd.Get(), uid, gid));
    return Result(::fchownat(g_root.Get(), Rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    if (IsControl(path, fi)) return 0;
    if (!Alive(true)) return -EIO;
    if (fi) {
        Handle& handle = HandleOf(fi);
        if (const int error = Preserve(handle.node, handle.fd.Get(), nullptr); error != 0) return error;
        return Result(::ftruncate(handle.fd.Get(), size));
    }
    const auto id = NodeAt(path);
    if (!id) return -errno;
    if (const int error = Preserve(*id, -1, path); error != 0) return error;
    Fd fd(::openat(g_root.Get(), Rel(path), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) return -errno;
    return Result(::ftruncate(fd.Get(), size));
}

int UTimens(const char* path, const struct timespec tv[2], fuse_file_info* fi) {
    if (IsControl(path, fi)) return 0;
    if (!Alive(true)) return -EIO;
    if (fi) return Result(::futimens(HandleOf(fi).fd.Get(), tv));
    return Result(::utimensat(g_root.Get(), Rel(path), tv, AT_SYMLINK_NOFOLLOW));
}

// Hands a freshly opened descriptor to the kernel's handle, tied to the node it names.
int Adopt(std::unique_ptr<Handle> handle, fuse_file_info* fi) {
    if (!handle->fd.Valid()) return -errno;
    struct stat st;
    if (::fstat(handle->fd.Get(), &st) != 0) return -errno;
    handle->node = NodeFor(st);
    fi->fh = reinterpret_cast<std::uint64_t>(handle.release());
    return 0;
}

int OpenFile(const char* path, fuse_file_info* fi, std::optional<mode_t> create) {
    const bool truncating = (fi->flags & O_TRUNC) != 0;
    if (!Alive(create.has_value() || truncating)) return -EIO;
    // The kernel has followed every symlink already; one found now was swapped in behind its back.
    const int flags = fi->flags | O_NOFOLLOW | O_CLOEXEC;
    if (truncating) {
        if (const auto id = NodeAt(path)) {
            if (const int error = Preserve(*id, -1, path); error != 0) return error;
        }
    }
    auto handle = std::make_unique<Handle>();
    handle->fd =
        Fd(create ? ::openat(g_root.Get(), Rel(path), flags, *create) : ::openat(g_root.Get(), Rel(path), flags));
    return Adopt(std::move(handle), fi);
}

int Open(const char* path, fuse_file_info* fi) {
    if (!std::strcmp(path, kControl)) {
        fi->direct_io = 1;
        fi->fh = 0;
        return 0;
    }
    return OpenFile(path, fi, std::nullopt);
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    if (!std::strcmp(path, kControl)) return -EEXIST;
    return OpenFile(path, fi, mode);
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    if (fi->fh == 0) {
        const std::string text = ControlText();
        if (offset >= static_cast<off_t>(text.size())) return 0;
        const size_t count = std::min(size, text.size() - offset);
        std::memcpy(buffer, text.data() + offset, count);
        return static_cast<int>(count);
    }
    if (!Alive(false)) return -EIO;
    const ssize_t got = ::pread(HandleOf(fi).fd.Get(), buffer, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    if (fi->fh == 0) {
        if (std::string(buffer, size).rfind("cut", 0) != 0) return -EINVAL;
        if (!g_cut)
            std::fprintf(stderr, "powercut_fs: power cut by request after %llu operations\n",
                         (unsigned long long)g_ops);
        g_cut = true;
        return static_cast<int>(size);
    }
    if (!Alive(true)) return -EIO;
    Handle& handle = HandleOf(fi);
    if (const int error = Preserve(handle.node, handle.fd.Get(), nullptr); error != 0) return error;
    const ssize_t put = ::pwrite(handle.fd.Get(), buffer, size, offset);
    return put < 0 ? -errno : static_cast<int>(put);
}

int StatFs(const char*, struct statvfs* st) {
    if (!Alive(false)) return -EIO;
    return Result(::fstatvfs(g_root.Get(), st));
}

int Flush(const char*, fuse_file_info* fi) {
    if (fi->fh == 0) return 0;
    return Alive(false) ? 0 : -EIO;
}

int Release(const char*, fuse_file_info* fi) {
    delete reinterpret_cast<Handle*>(fi->fh);
    return 0;
}

int FSync(const char*, int, fuse_file_info* fi) {
    if (fi->fh == 0) return 0;
    if (!Alive(true)) return -EIO;
    Handle& handle = HandleOf(fi);
    Node& node = g_nodes[handle.node];
    if (node.kind != Kind::File) return 0;
    if (!node.named) {
        // Nothing names it any more: its live content will be gone, so the durable one is kept apart.
        Fd source = Readable(handle.fd.Get());
        if (!source.Valid()) return -errno;
        if (const int error = CopyContent(source.Get(), SavedPath(handle.node)); error != 0) return error;
        node.durable = Durable::Saved;
        return 0;
    }
    std::error_code ignored;
    std::filesystem::remove(SavedPath(handle.node), ignored);
    node.durable = Durable::Live;
    return 0;
}

std::string FullPath(const char* path) { return g_backing + path; }

int SetXAttr(const char* path, const char* name, const char* value, size_t size, int flags) {
    if (!Alive(true)) return -EIO;
    return Result(::lsetxattr(FullPath(path).c_str(), name, value, size, flags));
}

int GetXAttr(const char* path, const char* name, char* value, size_t size) {
    if (!std::strcmp(path, kControl)) return -ENODATA;
    if (!Alive(false)) return -EIO;
    const ssize_t got = ::lgetxattr(FullPath(path).c_str(), name, value, size);
    return got < 0 ? -errno : static_cast<int>(got);
}

int ListXAttr(const char* path, char* list, size_t size) {
    if (!std::strcmp(path, kControl)) return 0;
    if (!Alive(false)) return -EIO;
    const ssize_t got = ::llistxattr(FullPath(path).c_str(), list, size);
    return got < 0 ? -errno : static_cast<int>(got);
}

int RemoveXAttr(const char* path, const char* name) {
    if (!Alive(true)) return -EIO;
    return Result(::lremovexattr(FullPath(path).c_str(), name));
}

int OpenDir(const char* path, fuse_file_info* fi) {
    if (!Alive(false)) return -EIO;
    auto handle = std::make_unique<Handle>();
    handle->fd = Fd(::openat(g_root.Get(), Rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return Adopt(std::move(handle), fi);
}

int ReadDir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags) {
    if (!Alive(false)) return -EIO;
    DirStream dir(::fdopendir(::openat(HandleOf(fi).fd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!dir) return -errno;
    while (const dirent* entry = ::readdir(dir.get())) {
        struct stat st = {};
        st.st_ino = entry->d_ino;
        st.st_mode = DTTOIF(entry->d_type);
        if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0))) break;
    }
    return 0;
}

int ReleaseDir(const char*, fuse_file_info* fi) {
    delete reinterpret_cast<Handle*>(fi->fh);
    return 0;
}

int FSyncDir(const char*, int, fuse_file_info* fi) {
    if (!Alive(true)) return -EIO;
    Handle& handle = HandleOf(fi);
    g_nodes[handle.node].entries = EntriesOf(handle.fd.Get(), Durable::Empty);
    return 0;
}

// --- After a cut: BACKING rewritten to the durable state ---

// Where each node still named in BACKING can be found now.
void FindLive(const std::string& folder, std::map<std::uint64_t, std::string>& found) {
    DirStream dir(::opendir(folder.c_str()));
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        const auto node = g_byInode.find({st.st_dev, st.st_ino});
        if (node == g_byInode.end()) continue;
        found.emplace(node->second, path);
        if (S_ISDIR(st.st_mode)) FindLive(path, found);
    }
}

struct Rebuild {
    std::map<std::uint64_t, std::string> live;
    std::map<std::uint64_t, std::string> placed;  // the first name given to each node
    std::set<std::uint64_t> folders;              // a folder reached twice keeps its first place
    int failures = 0;

    void Check(bool ok, const std::string& what) {
        if (ok) return;
        ++failures;
        std::fprintf(stderr, "powercut_fs: %s: %s\n", what.c_str(), std::strerror(errno));
    }

    // Attributes are not held back: what the node has now, where it still has a name.
    std::optional<struct stat> Live(std::uint64_t id) {
        struct stat st;
        const auto at = live.find(id);
        if (at == live.end() || ::lstat(at->second.c_str(), &st) != 0) return std::nullopt;
        return st;
    }

    void Place(std::uint64_t id, const std::string& path) {
        Node& node = g_nodes[id];
        const auto now = Live(id);
        if (node.kind == Kind::Folder) {
            if (!folders.insert(id).second) return;
            Check(::mkdir(path.c_str(), 0755) == 0, "mkdir " + path);
            for (const auto& [name, child] : node.entries) Place(child, path + "/" + name);
            if (now) Adopt(*now, path);
            return;
        }
        if (const auto first = placed.find(id); first != placed.end()) {
            Check(::link(first->second.c_str(), path.c_str()) == 0, "link " + path);
            return;
        }
        placed[id] = path;
        if (node.durable == Durable::Saved) {
            Check(::rename(SavedPath(id).c_str(), path.c_str()) == 0, "rename " + path);
            if (now) Adopt(*now, path);
        } else if (now) {
            // The very inode, so its extended attributes and ACLs come along.
            Check(::link(live[id].c_str(), path.c_str()) == 0, "link " + path);
            if (node.durable == Durable::Empty) {
                Check(::truncate(path.c_str(), 0) == 0, "truncate " + path);
                Adopt(*now, path);
            }
        } else {
            if (node.durable == Durable::Live)
                std::fprintf(stderr, "powercut_fs: %s: its inode was lost; left empty\n", path.c_str());
            Fd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            Check(made.Valid(), "create " + path);
        }
    }
};

int RestoreDurable() {
    Rebuild rebuild;
    FindLive(g_backing, rebuild.live);
    const std::string tree = g_state + "/tree";
    rebuild.folders.insert(g_rootNode);
    rebuild.Check(::mkdir(tree.c_str(), 0700) == 0, "mkdir " + tree);
    for (const auto& [name, child] : g_nodes[g_rootNode].entries) rebuild.Place(child, tree + "/" + name);
    // What survives is now linked or moved under the tree, so BACKING can be emptied and refilled.
    const auto namesIn = [](const std::string& folder) {
        std::vector<std::filesystem::path> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path());
        return names;
    };
    for (const auto& path : namesIn(g_backing)) {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (error) {
            ++rebuild.failures;
            std::fprintf(stderr, "powercut_fs: remove %s: %s\n", path.c_str(), error.message().c_str());
        }
    }
    for (const auto& path : namesIn(tree)) {
        const std::string to = g_backing + "/" + path.filename().string();
        rebuild.Check(::rename(path.c_str(), to.c_str()) == 0, "rename " + to);
    }
    return rebuild.failures == 0 ? 0 : 1;
}

// --- Start-up ---

struct Options {
    char* cutAfter = nullptr;
    std::string backing;
};

int TakeBacking(void* data, const char* arg, int key, fuse_args*) {
    auto* options = static_cast<Options*>(data);
    if (key == FUSE_OPT_KEY_NONOPT && options->backing.empty()) {
        options->backing = arg;
        return 0;
    }
    return 1;
}

struct StateFolder {
    ~StateFolder() {
        std::error_code ignored;
        if (!g_state.empty()) std::filesystem::remove_all(g_state, ignored);
    }
};

}  // namespace

int main(int argc, char** argv) {
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    Options options;
    const fuse_opt optionTable[] = {{"cut_after=%s", offsetof(Options, cutAfter), 0}, FUSE_OPT_END};
    if (fuse_opt_parse(&args, &options, optionTable, TakeBacking) != 0 || options.backing.empty()) {
        std::fprintf(stderr, "usage: %s [-o cut_after=N] BACKING MOUNTPOINT [FUSE options]\n", argv[0]);
        return 2;
    }
    if (options.cutAfter) {
        char* end = nullptr;
        g_cutAfter = std::strtoull(options.cutAfter, &end, 10);
        if (*options.cutAfter == '\0' || *end != '\0') {
            std::fprintf(stderr, "powercut_fs: cut_after wants a number: %s\n", options.cutAfter);
            return 2;
        }
        std::free(options.cutAfter);
    }
    // Our state is not locked: one thread only. And the kernel checks permissions as a disk's would.
    fuse_opt_add_arg(&args, "-s");
    fuse_opt_add_arg(&args, "-odefault_permissions");

    // Modes come from the kernel with the caller's umask applied already.
    ::umask(0);
    std::error_code error;
    g_backing = std::filesystem::canonical(options.backing, error).string();
    g_root = Fd(::open(g_backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (error || !g_root.Valid()) {
        std::fprintf(stderr, "powercut_fs: cannot open %s\n", options.backing.c_str());
        return 2;
    }
    const std::filesystem::path backing(g_backing);
    std::string pattern = (backing.parent_path() / ("." + backing.filename().string() + ".powercut-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "powercut_fs: cannot make a state folder beside %s: %s\n", g_backing.c_str(),
                     std::strerror(errno));
        return 2;
    }
    g_state = pattern;
    StateFolder removeState;

    if (::fstat(g_root.Get(), &g_rootStat) != 0) return 2;
    g_rootNode = NodeFor(g_rootStat, Durable::Live);
    Snapshot(g_root.Get(), g_rootNode);

    fuse_operations ops = {};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readlink = ReadLink;
    ops.mknod = MkNod;
    ops.mkdir = MkDir;
    ops.symlink = SymLink;
    ops.unlink = Unlink;
    ops.rmdir = RmDir;
    ops.rename = Rename;
    ops.link = Link;
    ops.chmod = ChMod;
    ops.chown = ChOwn;
    ops.truncate = Truncate;
    ops.utimens = UTimens;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.statfs = StatFs;
    ops.flush = Flush;
    ops.release = Release;
    ops.fsync = FSync;
    ops.setxattr = SetXAttr;
    ops.getxattr = GetXAttr;
    ops.listxattr = ListXAttr;
    ops.removexattr = RemoveXAttr;
    ops.opendir = OpenDir;
    ops.readdir = ReadDir;
    ops.releasedir = ReleaseDir;
    ops.fsyncdir = FSyncDir;

    const int status = fuse_main(args.argc, args.argv, &ops, nullptr);
    fuse_opt_free_args(&args);
    std::fprintf(stderr, "powercut_fs: %llu operations%s\n", (unsigned long long)g_ops, g_cut ? ", power cut" : "");
    if (status != 0) return status;
    return g_cut ? RestoreDurable() : 0;
}
