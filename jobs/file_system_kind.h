// What the jobs need to know of the file system a file is on, told by its magic number.
#pragma once

#include <sys/statfs.h>

// The local disk file systems (ext2/3/4, XFS, Btrfs, F2FS) and tmpfs: the kernel itself keeps
// their files, so an open file's name may be removed or changed and the open file stays exactly
// the file it was. A FUSE driver or a network file system may instead tie an open file to the name
// it was opened by: removing that name can hide it, renaming it can lose what it holds.
bool IsLocalDiskFileSystem(const struct statfs& where);

// Whether another writer can change a file on it without passing through this kernel: every FUSE
// file system (bindfs, sshfs, GVfs, virtiofs) and the network ones (NFS, SMB/CIFS, 9p, Ceph, AFS,
// and their like), whose server or daemon takes writes from elsewhere. No watch of ours can see
// such a write, and the times this kernel shows may be stale; only the bytes themselves can tell.
// A file system of unknown kind is taken as one of these.
bool WritersUnseen(const struct statfs& where);

// Whether one syncfs of the file system makes every file and name on it durable and reports a
// failed write-back: ext4 (its journal committed), XFS (its log forced) and Btrfs (its
// transaction committed), each with the disk's cache flushed; its failure says only that some
// file's write-back on it failed (from Linux 5.8; before, nothing), so each file's own is asked
// after. Elsewhere it may make nothing durable at all: FUSE passes no syncfs on to its daemon,
// and FAT's flushes no cache.
bool OneSyncMakesAllDurable(const struct statfs& where);

// Whether the file system makes up its files as they are read: procfs, sysfs and their like,
// whose files say 0 or a page whatever they hold.
bool TellsNoSize(const struct statfs& where);
