// The source of one file: its folder opened once, the file opened through it, and the last look
// before the file is removed. Every later step of the job goes through the same folder, so a
// folder renamed or swapped for a symlink meanwhile cannot redirect the output or the deletion.
#pragma once

#include "platform/file_descriptor.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TSourceFile {
public:
    // Opens the folder of `path` as the user named it, then the file in it without following a
    // symlink and without blocking, and only if it is a regular file. Raises EFOpenError with
    // "ファイル %s は開けません" and the cause below it.
    explicit TSourceFile(const std::string& path);

    const std::string& Path() const { return path_; }
    // The folder the file was found in, for the output beside it; open as long as this object.
    int Folder() const { return folder_.Get(); }
    const std::string& Name() const { return name_; }
    // The longest name the folder's file system takes.
    long NameMax() const { return nameMax_; }
    // What fstat said right after opening: the very file that is read.
    const struct stat& Identity() const { return identity_; }
    // The file's access ACL as the system stores it (an extended attribute); empty when it has none.
    const std::vector<char>& AccessAcl() const { return accessAcl_; }

    // Reads up to `count` bytes, fewer only at the end; 0 at the end or on a failure, whose errno
    // stays in LastError(). The file is read ahead in runs much longer than a chunk: a system call
    // for every chunk costs more than the copy out of the run.
    std::int64_t Read(void* buffer, std::int64_t count);
    int LastError() const { return lastError_; }
    // Whether the open file still is what was opened (size and times unchanged).
    bool UnchangedSinceOpened() const;
    // Ends the reading; the folder stays open.
    void CloseFile();
    // Whether the file may stay open after its reading until its name is removed, so that its
    // last close, which frees its blocks, can be made later and elsewhere. Only on the local disk
    // file systems, where removing the name of an open file does nothing more; a network or FUSE
    // file system may instead keep it under a hidden name, or refuse.
    bool MayStayOpenUntilRemoved() const { return mayStayOpen_; }
    // The file still open, handed over once its name is removed (nothing when it was closed).
    TFileDescriptor TakeFile() { return std::move(file_); }

    // The last look before removing: the name still holds the very file that was read, with the
    // same size, modification and change time. A change made through a shared memory mapping
    // touches neither and is not seen.
    bool StillAtItsName() const;
    // Removes the name; 0 or the errno.
    int Remove() const;

private:
    std::string path_;
    std::string name_;
    TFileDescriptor folder_;
    TFileDescriptor file_;
    struct stat identity_ {};
    std::vector<char> accessAcl_;
    int lastError_ = 0;
    std::unique_ptr<std::uint8_t[]> readAhead_;
    std::size_t readAheadSize_ = 0;
    std::size_t readAheadStart_ = 0;
    std::size_t readAheadEnd_ = 0;
    long nameMax_ = 0;
    bool mayStayOpen_ = false;
};

// Same file (device and inode) with the same size, modification and change time.
bool SameFileUnchanged(const struct stat& a, const struct stat& b);
