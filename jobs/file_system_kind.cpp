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

bool OneSyncMakesAllDurable(const struct statfs& where) {
    switch (static_cast<unsigned long>(where.f_type)) {
    case 0xEF53:      // ext4 (and ext3)
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
        return true;
    default:
        return false;
    }
}

bool WritersUnseen(const struct statfs& where) {
    if (IsLocalDiskFileSystem(where) || TellsNoSize(where)) return false;
    switch (static_cast<unsigned long>(where.f_type)) {
    // The other file systems whose files only this kernel writes; overlayfs shows its layers'
    // own times, fresh. Any other kind, FUSE (0x65735546) and the network ones (NFS 0x6969,
    // SMB 0x517B, CIFS 0xFF534D42, SMB2 0xFE534D42, 9p 0x01021997, Ceph 0x00C36400, ...) among
    // them, is asked for the bytes again.
    case 0x794C7630:  // overlayfs
    case 0x858458F6:  // ramfs
    case 0x4D44:      // FAT
    case 0x2011BAB0:  // exFAT
    case 0x7366746E:  // NTFS (ntfs3)
    case 0x5346544E:  // NTFS (the older driver)
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
    case 0x73717368:  // squashfs
    case 0xE0F5E1E2:  // EROFS
    case 0x3153464A:  // JFS
    case 0x52654973:  // ReiserFS
    case 0x482B:      // HFS+
    case 0x3434:      // NILFS
    case 0xCA451A4E:  // bcachefs
    case 0x2FC12FC1:  // ZFS
        return false;
    default:
        return true;
    }
}

bool TellsNoSize(const struct statfs& where) {
    switch (static_cast<unsigned long>(where.f_type)) {
    case 0x9FA0:      // procfs
    case 0x62656572:  // sysfs
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x62656570:  // configfs
    case 0x0027E0EB:  // cgroup
    case 0x63677270:  // cgroup2
    case 0xF97CFF8C:  // selinuxfs
    case 0x43415D53:  // smackfs
    case 0x42494E4D:  // binfmt_misc
    case 0x65735543:  // fusectl
        return true;
    default:
        return false;
    }
}
