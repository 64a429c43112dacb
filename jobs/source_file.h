// The source of one file: its folder opened once, the file opened through it, and the last look
// before the file is removed. Every later step of the job goes through the same folder, so a
// folder renamed or swapped for a symlink meanwhile cannot redirect the output or the deletion.
#pragma once

#include "jobs/change_watch.h"
#include "jobs/extended_attributes.h"
#include "jobs/file_outcome.h"
#include "jobs/open_folder.h"
#include "platform/file_descriptor.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TSourceFile {
public:
    // Opens the folder of `path` as the user named it, then the file in it without following a
    // symlink and without blocking, and only if it is a regular file, and, given `changes`, has
    // it watch the file before its first byte is read (without, the last look reads the file
    // again). Given `folders`, the folder is the one kept there when the path still names it.
    // The source, or a TFileFailure (Open): "ファイル %s は開けません" and the cause below it.
    static TMadeOrFailure<TSourceFile> Open(const std::string& path, TChangeWatch* changes, TOpenFolders* folders = nullptr);

    const std::string& Path() const { return path_; }
    // The folder the file was found in, for the output beside it; open as long as this object.
    int Folder() const { return folder_->Get(); }
    // The folder's device and inode; (0, its descriptor) when they could not be had.
    std::pair<dev_t, ino_t> FolderIdentity() const { return folder_->Identity(); }
    // Whether the folder could be opened for reading. One the user may enter and write but not
    // read (-wx) is open only to name it: everything works through it but its sync and its listing.
    bool FolderReadable() const { return folder_->Readable(); }
    const std::string& Name() const { return name_; }
    // The longest name the folder's file system takes.
    long NameMax() const { return folder_->NameMax(); }
    // What fstat said right after opening: the very file that is read.
    const struct stat& Identity() const { return identity_; }
    // Whether the file's size is told by the system. Files of procfs, sysfs and their like say 0
    // or a page whatever they hold: such a file is read to its end, and its size is what was read.
    bool SizeKnown() const { return sizeKnown_; }
    // The file's access ACL as the system stores it (an extended attribute); empty when it has none.
    const std::vector<char>& AccessAcl() const { return attributes_.AccessAcl(); }
    // The user's own attributes, as they were when the file was opened: they go with its output.
    const TFileAttributes& Attributes() const { return attributes_; }

    // Reads up to `count` bytes, fewer only at the end (0 there); or the failure (Read) with the
    // errno, which ends the reading. The file is read ahead in runs much longer than a chunk: a
    // system call for every chunk costs more than the copy out of the run.
    TValueOrFailure<std::int64_t> Read(void* buffer, std::int64_t count);
    // Reads the first run of a file read on the caller's thread (not ReadOnAThread) ahead of
    // its Read, which then begins with it; nothing for another file or once reading has begun.
    void ReadAhead();
    // The open file, for a reader of the job's own (TSourceReader) to read instead of Read.
    int File() const { return file_.Get(); }
    // Whether the file is better read on a thread of its own. A small file of a local disk's file
    // system is read in one call, sooner than another thread could be handed it; any other may be
    // long, or on a file system whose daemon or server can stop answering mid-read.
    bool ReadOnAThread() const;
    // Whether the open file still is what was opened: size and times unchanged, and no write seen.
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
    // The file taken by TakeFile, given back (nothing when it was given away instead).
    void GiveFileBack(TFileDescriptor file) { file_ = std::move(file); }

    // The last look before removing: the name still holds the very file that was read, with the
    // same size, modification and change time, the watch has seen no write to it and no change of
    // its attributes, and its user attributes are exactly those its output carries. Where the
    // watch could not tell, the file is read once more and must hold exactly `length` bytes with
    // the CRC-32 `crc` (what was compressed); `goOn` is called after each piece of that read. On a
    // file system where other writers are unseen (a FUSE mount, a network share) that read is
    // always made, from the file system itself (O_DIRECT), and the file's name asked afresh after
    // it. A store through a shared memory mapping is not seen, nor a write that keeps the length
    // and CRC-32, nor one that lands between this look and the removal.
    // Empty when the source may go; else why it stays: SourceChanged, or Unverified with the errno
    // of a second read that failed. A look that `goOn` stopped is Unverified with ECANCELED: the
    // source stays, and the caller, whose `goOn` said stop, knows to say nothing of it.
    TFileOutcome LookBeforeRemoval(std::uint32_t crc, std::uint64_t length, const std::function<bool()>& goOn) const;
    // Removes the name; empty, or the failure (Delete) with the errno.
    TFileOutcome Remove() const;

private:
    // The answers the look is made of, turned into the outcome once, by LookBeforeRemoval.
    enum class TLastLook {
        Unchanged,  // the name holds the very file that was read, and nothing has written to it
        Changed,
        Stopped,    // `goOn` said stop during a second read
        CannotTell, // a second read was needed and failed: its errno in `error`
    };

    explicit TSourceFile(const std::string& path);
    // Read's work: 0 at the end, or on a failure, whose errno stays in lastError_.
    std::int64_t ReadFromRun(void* buffer, std::int64_t count);
    TLastLook Look(std::uint32_t crc, std::uint64_t length, const std::function<bool()>& goOn, int& error) const;
    // The opening, step by step; empty, or why the file cannot be opened as a source.
    TFileOutcome OpenIt(TChangeWatch* changes, TOpenFolders* folders);

    bool StillAtItsName() const;
    // The same, asked of the file system past the attributes this kernel keeps; false with
    // `error` 0 for another file or times, or with the errno when it could not be asked.
    bool StillAtItsNameFreshly(int& error) const;
    // The last look where other writers are unseen: the name asked afresh, and the file read
    // again from the file system, past this kernel's pages.
    TLastLook LookPastTheCache(std::uint32_t crc, std::uint64_t length, const std::function<bool()>& goOn,
                               int& error) const;
    // The file opened again by its name into `reopened`; nothing when it is the very file with the
    // same size and times, else the look's answer. With `direct`, O_DIRECT where the file system
    // takes it, so that its reads reach the file system whatever pages this kernel keeps.
    std::optional<TLastLook> OpenAgain(bool direct, TFileDescriptor& reopened, int& error) const;
    // Whether the open source `fd` holds exactly `length` bytes with the CRC-32 `crc`.
    TLastLook ReadsAsCompressed(int fd, std::uint32_t crc, std::uint64_t length, const std::function<bool()>& goOn,
                                int& error) const;
    // Whether the source's user attributes `now` are the ones read at its opening, which its
    // output carries.
    TLastLook AttributesAsCarried(const TFileAttributes& now, int& error) const;

    std::string path_;
    std::string name_;
    std::shared_ptr<const TOpenFolder> folder_;  // shared with the sources found in it before and after
    TFileDescriptor file_;
    struct stat identity_ {};
    TFileAttributes attributes_;
    TChangeWatch::TWatch watch_;  // from before the first read until this object goes
    int lastError_ = 0;
    std::unique_ptr<std::uint8_t[]> readAhead_;
    std::size_t readAheadSize_ = 0;
    std::size_t readAheadStart_ = 0;
    std::size_t readAheadEnd_ = 0;
    // Bytes read from the file so far, and whether a short read has already met the size the
    // file was opened with: its end, with no read more needed to see it.
    std::uint64_t consumed_ = 0;
    bool endSeen_ = false;
    bool mayStayOpen_ = false;
    bool sizeKnown_ = true;
    // Whether a writer this kernel never sees can change the file (FUSE, network file systems):
    // then its last look reads it again from the file system, whatever the watch says.
    bool writersUnseen_ = true;
};

// Same file (device and inode) with the same size, modification and change time.
bool SameFileUnchanged(const struct stat& a, const struct stat& b);
