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
