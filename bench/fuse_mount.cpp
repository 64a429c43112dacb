// Mounting a folder through bindfs for the benchmark, and letting it go however the workload ends.
#include "fuse_mount.h"

#include "measure.h"

#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace bench {
namespace {

bool IsFuse(const std::string& at) {
    struct statfs where {};
    return ::statfs(at.c_str(), &where) == 0 && where.f_type == kFuseMagic;
}

}  // namespace

bool TFuseMount::Mount(const std::string& served, const std::string& at, std::string& whyNot) {
    if (!OnPath("bindfs")) {
        whyNot = "bindfs is not installed (apt-get install bindfs)";
        return false;
    }
    // Unprivileged FUSE mounts depend on fusermount's set-user-ID and /etc/fuse.conf; the
    // benchmark mounts as root only, so that what it measures does not depend on either.
    if (::geteuid() != 0) {
        whyNot = "the benchmark is not run as root, and mounts bindfs only as root";
        return false;
    }
    std::error_code error;
    fs::create_directories(served, error);
    fs::create_directories(at, error);
    const TProcessResult bindfs = Run({"bindfs", served, at});
    if (bindfs.status != 0 || !IsFuse(at)) {
        whyNot = "bindfs " + served + " " + at + " did not mount (status " + std::to_string(bindfs.status) +
                 "; is /dev/fuse there?)";
        if (IsFuse(at)) {
            at_ = at;
            Unmount();
        }
        return false;
    }
    at_ = at;
    return true;
}

void TFuseMount::Unmount() {
    if (at_.empty()) return;
    // The jobs let every descriptor on the mount go at a batch's end, so a plain unmount is
    // expected to do; a lazy one stops a stray descriptor from keeping the mount for good.
    for (int tries = 0; IsFuse(at_) && ::umount2(at_.c_str(), 0) != 0 && tries < 50; ++tries) ::usleep(20000);
    if (IsFuse(at_) && ::umount2(at_.c_str(), MNT_DETACH) != 0)
        Say("cannot unmount %s: %s", at_.c_str(), std::strerror(errno));
    at_.clear();
}

void DropStaleMount(const std::string& at) {
    if (IsFuse(at)) ::umount2(at.c_str(), MNT_DETACH);
}

}  // namespace bench
