// The file systems the jobs tell apart, by the magic numbers statfs reports.
#include "jobs/file_system_kind.h"

bool IsLocalDiskFileSystem(const struct statfs& where) {
    switch (static_cast<unsigned long>(where.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0xF2F52010:  // F2FS
    case 0x01021994:  // tmpfs
        return true;
    default:
        return false;
    }
}
