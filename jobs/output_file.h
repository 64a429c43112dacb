// The destination of one file: a private temporary beside the output name that takes that name
// only once it is complete and on disk.
#pragma once

#include "platform/file_stream.h"

#include <sys/stat.h>

#include <string>

class TOutputFile {
public:
    // Creates the temporary in the output's folder: unnamed (O_TMPFILE) where the file system
    // allows, else a private ".wemble-XXXXXX". Raises EFCreateError naming `name` when the
    // folder refuses, the name is too long, or an existing `name` is a folder or read-only.
    explicit TOutputFile(std::string name);
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;
    // Removes the temporary unless it was published.
    ~TOutputFile();

    // Returns 0 or the errno of the failed write.
    int Write(const void* buffer, std::size_t count) { return WriteAll(fd_.Get(), buffer, count); }

    // Gives the temporary the source's permission bits, group and times, puts it in place of
    // the output name (replacing a symlink there, never writing through it), and when `durable`
    // syncs it before and its folder after. Returns an empty string, or the reason it failed
    // (the temporary is then removed).
    std::string Publish(const struct stat& source, bool durable);

    const std::string& Name() const { return name_; }

private:
    std::string Discard();

    std::string name_;
    std::string folder_;
    TFileDescriptor folderFd_;
    TFileDescriptor fd_;
    std::string tempName_;  // empty for an unnamed temporary
    bool published_ = false;
};
