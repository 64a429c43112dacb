// What the jobs need to know of the file system a file is on, told by its magic number.
#pragma once

#include <sys/statfs.h>

// The local disk file systems (ext2/3/4, XFS, Btrfs, F2FS) and tmpfs: the kernel itself keeps
// their files, so an open file's name may be removed or changed and the open file stays exactly
// the file it was. A FUSE driver or a network file system may instead tie an open file to the name
// it was opened by: removing that name can hide it, renaming it can lose what it holds.
bool IsLocalDiskFileSystem(const struct statfs& where);

// Whether the file system makes up its files as they are read: procfs, sysfs and their like,
// whose files say 0 or a page whatever they hold.
bool TellsNoSize(const struct statfs& where);
