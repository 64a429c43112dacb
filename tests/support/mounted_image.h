// A real file system for one test, made in an image file and mounted on a private folder:
// unmounted, its loop device let go and its image removed when the object goes, whatever the test did.
#pragma once

#include "support/mount_tools.h"
#include "support/temp_folder.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

// Waits, on the clock alone, for a second to begin: what is done at once after it falls in that
// second, as a whole-second clock (ext4 with 128-byte inodes) sees it. A slow machine that lets
// the second pass only makes a test prove less, never fail.
inline void AtTheStartOfASecond() {
    const auto second = [] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now.tv_sec;
    };
    for (const time_t begun = second(); second() == begun;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

enum class TMedia { Ext4WholeSeconds, ExFatFuse, FatFuse, KernelVfat, NtfsFuse, Tmpfs, Xfs, Btrfs };

class TMountedImage {
public:

    explicit TMountedImage(TMedia media) : media_(media) {
        image_ = temp_ / "image";
        mountPoint_ = temp_ / "mnt";
        ::mkdir(mountPoint_.c_str(), 0755);
        whyNot_ = Mount();
    }
    TMountedImage(const TMountedImage&) = delete;
    TMountedImage& operator=(const TMountedImage&) = delete;
    ~TMountedImage() { Unmount(); }

    // Empty when mounted, else what the machine lacks or what failed.
    const std::string& WhyNot() const { return whyNot_; }
    const std::string& Path() const { return mountPoint_; }

    static const char* Name(TMedia media) {
        switch (media) {
        case TMedia::Ext4WholeSeconds:
            return "Ext4WholeSeconds";
        case TMedia::ExFatFuse:
            return "ExFatFuse";
        case TMedia::FatFuse:
            return "FatFuse";
        case TMedia::KernelVfat:
            return "KernelVfat";
        case TMedia::NtfsFuse:
            return "NtfsFuse";
        case TMedia::Tmpfs:
            return "Tmpfs";
        case TMedia::Xfs:
            return "Xfs";
        case TMedia::Btrfs:
            return "Btrfs";
        }
        return "?";
    }

private:
    static int Run(const std::string& command, std::string* output = nullptr) {
        return mount_tools::Run("mounted_image", command, output);
    }
    static bool OnPath(const std::string& program) { return mount_tools::OnPath(program); }

    static bool KernelHas(const std::string& type) {
        std::ifstream list("/proc/filesystems");
        for (std::string line; std::getline(list, line);)
            if (line.size() >= type.size() && line.compare(line.size() - type.size(), type.size(), type) == 0 &&
                (line.size() == type.size() || line[line.size() - type.size() - 1] == '\t'))
                return true;
        return false;
    }

    // Sparse: XFS will not make a file system under 300 MiB, nor Btrfs one under about 110.
    bool MakeImage(off_t size = 64 << 20) const {
        std::ofstream(image_).close();
        return ::truncate(image_.c_str(), size) == 0;
    }

    std::string Mount() {
        if (::geteuid() != 0) return "needs root to mount";
        const auto need = [](std::initializer_list<const char*> programs) -> std::string {
            for (const char* program : programs)
                if (!OnPath(program)) return std::string("the machine has no ") + program;
            return {};
        };
        const auto fuse = [&](const std::string& command) -> std::string {
            if (::access("/dev/fuse", R_OK | W_OK) != 0) return "the machine has no /dev/fuse";
            if (Run(command) != 0) return "the FUSE driver did not mount: " + command;
            fuse_ = true;
            return mount_tools::FuseReady(mountPoint_) ? "" : "the FUSE mount did not appear";
        };
        const std::string image = "'" + image_ + "'", at = "'" + mountPoint_ + "'";
        switch (media_) {
        case TMedia::Ext4WholeSeconds:
            if (std::string missing = need({"mkfs.ext4", "mount"}); !missing.empty()) return missing;
            if (!MakeImage() || Run("mkfs.ext4 -q -F -I 128 " + image) != 0) return "mkfs.ext4 failed";
            if (Run("mount -o loop " + image + " " + at) != 0) return "mount -o loop failed";
            kernel_ = true;
            return {};
        case TMedia::ExFatFuse: {
            if (std::string missing = need({"mkfs.exfat", "mount.exfat-fuse", "losetup"}); !missing.empty())
                return missing;
            // exfat-fuse mounts block devices only.
            std::string device;
            if (!MakeImage() || Run("losetup -f --show " + image, &device) != 0) return "no loop device";
            loop_ = device.substr(0, device.find('\n'));
            if (Run("mkfs.exfat '" + loop_ + "'") != 0) return "mkfs.exfat failed";
            return fuse("mount.exfat-fuse '" + loop_ + "' " + at);
        }
        case TMedia::FatFuse:
            if (std::string missing = need({"mkfs.vfat", "fusefat"}); !missing.empty()) return missing;
            if (!MakeImage() || Run("mkfs.vfat " + image) != 0) return "mkfs.vfat failed";
            // Without rw+ fusefat mounts read-only.
            return fuse("fusefat -o rw+ " + image + " " + at);
        case TMedia::KernelVfat:
            if (!KernelHas("vfat")) return "the kernel has no vfat driver";
            if (std::string missing = need({"mkfs.vfat", "mount"}); !missing.empty()) return missing;
            if (!MakeImage() || Run("mkfs.vfat " + image) != 0) return "mkfs.vfat failed";
            if (Run("mount -t vfat -o loop " + image + " " + at) != 0) return "mount -t vfat failed";
            kernel_ = true;
            return {};
        case TMedia::NtfsFuse:
            if (std::string missing = need({"mkntfs", "ntfs-3g"}); !missing.empty()) return missing;
            if (!MakeImage() || Run("mkntfs -F -Q " + image) != 0) return "mkntfs failed";
            return fuse("ntfs-3g " + image + " " + at);
        case TMedia::Xfs:
        case TMedia::Btrfs: {
            const bool xfs = media_ == TMedia::Xfs;
            const char* mkfs = xfs ? "mkfs.xfs" : "mkfs.btrfs";
            if (!KernelHas(xfs ? "xfs" : "btrfs")) return std::string("the kernel has no ") + (xfs ? "xfs" : "btrfs");
            if (std::string missing = need({mkfs, "mount"}); !missing.empty()) return missing;
            if (!MakeImage(320 << 20) || Run(std::string(mkfs) + " -q -f " + image) != 0) return std::string(mkfs) + " failed";
            if (Run("mount -o loop " + image + " " + at) != 0) return "mount -o loop failed";
            kernel_ = true;
            return {};
        }
        case TMedia::Tmpfs:
            if (::mount("wemble-media", mountPoint_.c_str(), "tmpfs", 0, "size=64m") != 0) return "mount tmpfs failed";
            kernel_ = true;
            return {};
        }
        return "unknown file system";
    }

    void Unmount() {
        if (kernel_ || fuse_) {
            // A clean unmount first, so a FUSE driver writes its image out and ends; a file still
            // open somewhere must not keep the folder mounted after the test.
            if (::umount2(mountPoint_.c_str(), 0) != 0) ::umount2(mountPoint_.c_str(), MNT_DETACH);
        }
        if (!loop_.empty()) Run("losetup -d '" + loop_ + "'");
    }

    TMedia media_;
    TempFolder temp_;
    std::string image_, mountPoint_, loop_, whyNot_;
    bool kernel_ = false, fuse_ = false;  // what was mounted, to be unmounted
};
