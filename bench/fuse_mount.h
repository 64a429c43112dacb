// A FUSE mount for the deleting drop where other writers go unseen: bindfs serving a folder of the scratch.
#pragma once

#include <string>

namespace bench {

// statfs's f_type of every FUSE file system.
inline constexpr long kFuseMagic = 0x65735546;

class TFuseMount {
public:
    TFuseMount() = default;
    TFuseMount(const TFuseMount&) = delete;
    TFuseMount& operator=(const TFuseMount&) = delete;
    ~TFuseMount() { Unmount(); }

    // Mounts `served` at `at` with bindfs (both folders made when missing); false, with the
    // reason, when bindfs is not installed, the run is not root's, or the mount did not come up.
    bool Mount(const std::string& served, const std::string& at, std::string& whyNot);
    void Unmount();

private:
    std::string at_;
};

// A mount left at `at` by a run that ended early goes before its scratch folder is emptied.
void DropStaleMount(const std::string& at);

}  // namespace bench
