// The destination of one file: a private temporary in the source's own folder that takes the
// output name only once it is complete (and, when its source is to go, on disk).
#pragma once

#include "jobs/extended_attributes.h"
#include "jobs/file_outcome.h"
#include "platform/file_descriptor.h"
#include "jobs/texts.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Names for the temporaries of folders that refuse unnamed files, and the clearing of those a
// killed run left behind. A name carries the machine, the boot and the process that made it, so
// a later run can tell its own stale ones (its user's, from a process no longer alive) from
// those of a run still going, here or on another machine sharing the folder.
class TTemporaryNames {
public:
    TTemporaryNames();
    // ".wemble-<machine><boot>-<pid>-<random>".
    std::string NewName() const;
    // Removes the stale temporaries in `folder`, the first time a temporary is named there.
    void SweepOnce(int folder);
    // Whether a temporary of this name and owner is a dead run's own, by the rules above.
    bool IsStale(const std::string& name, uid_t owner) const;

    const std::string& Machine() const { return machine_; }
    const std::string& Boot() const { return boot_; }

private:
    std::string machine_, boot_;  // 8 hex digits each
    std::set<std::pair<dev_t, ino_t>> swept_;
};

class TOutputFile {
public:
    // Creates the temporary in `folder` (the source's, already open): unnamed (O_TMPFILE) where
    // the file system allows, else a named one from `names`. The output, or a TFileFailure
    // (Create) naming `shownName`, with the cause, when the folder refuses, the name is longer than
    // `nameMax` (the folder's file system's limit), an existing `name` is a folder or read-only,
    // or the folder is append-only where a temporary could not take the name or be removed.
    // `mode`: the permission bits an unnamed temporary is made with, the ones Seal is to give it,
    // so that where the umask leaves them whole no chmod is needed; no one can open an unnamed
    // file meanwhile. A named one is always made 0600, since its name lets others open it.
    static TMadeOrFailure<TOutputFile> Create(int folder, long nameMax, std::string name, std::string shownName,
                                     TTemporaryNames& names, mode_t mode = 0600);
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;
    // Removes the temporary unless it was published.
    ~TOutputFile();

    // Empty, or the failure (Write) with the errno of the failed write.
    TFileOutcome Write(const void* buffer, std::size_t count) {
        if (const int error = WriteAll(fd_.Get(), buffer, count); error != 0)
            return TFileFailure(TFailed::Write, shownName_, TFailureCause(error));
        written_ += count;
        return {};
    }
    // The count of bytes written so far.
    std::uint64_t Written() const { return written_; }
    // The file written: for the read-back, and kept open for the sync of its group.
    int Handle() const { return fd_.Get(); }

    // Gives the temporary the source's user attributes, before Seal: the failure naming the first
    // one the file system refused (for the source at `sourcePath`), or nothing. What a refusal
    // costs is the caller's to judge (a source that was to go stays).
    TFileOutcome CarryAttributes(const TFileAttributes& attributes, const std::string& sourcePath);
    // Gives the temporary the source's access (owner, group, permission bits and ACL) and times,
    // as far as the file system takes them; what it cannot take it may leave as it keeps it, as
    // long as the file then lets no one read it whom the source does not. Empty, or why it failed
    // (the temporary is then removed).
    TFileOutcome Seal(const struct stat& source, const std::vector<char>& accessAcl);
    // Puts the temporary in place of the output name (replacing a symlink there, never writing
    // through it). Nothing is synced here: a source to be deleted waits for one sync of a whole
    // group (see TRemovalQueue). `keepOpen` keeps the descriptor for that sync and the
    // read-back. Empty, or why it failed (the temporary is then removed, or named in it if it
    // could not be).
    TFileOutcome Publish(bool keepOpen);
    // Starts writing the published file's data out, so that the syncs of a group overlap.
    void StartWriteOut() const;
    // Syncs the published file's data and size; 0 or the errno.
    int Sync() const;
    // Waits for the write-back of the published file's data, started here if not yet, without a
    // flush of the disk's cache: 0, or the errno of a write-back that failed (after a sync of the
    // whole file system, which reports only that some file's failed).
    int WaitWrittenOut() const;
    // Closes the descriptor kept by Publish; empty, or the failure (Publish, at its close) with
    // the errno of a delayed write error.
    TFileOutcome Close();
    int Folder() const { return folder_; }
    // Whether the output name still holds the file that was published.
    bool StillAtItsName() const;

    const std::string& ShownName() const { return shownName_; }

private:
    TOutputFile(int folder, std::string name, std::string shownName, TTemporaryNames& names);
    // The making of the temporary, step by step; empty, or why it could not be made.
    TFileOutcome CreateIt(long nameMax, mode_t mode);
    // Removes the temporary; a named one that could not be removed is named in `failure`.
    void Discard(TFileFailure* failure = nullptr);
    // The failure, the temporary removed (or named in it, when it stays).
    TFileOutcome Fail(texts::TPublishStep step, int error);
    TFileOutcome FailFor(TFileFailure failure);

    int folder_;
    std::string name_;
    std::string shownName_;
    TTemporaryNames& names_;
    TFileDescriptor fd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // The owner and group the new file was given; a source of the same needs no fchown.
    uid_t owner_ = static_cast<uid_t>(-1);
    gid_t group_ = static_cast<gid_t>(-1);
    mode_t mode_ = 0;  // the permission bits the new file was given
    std::string tempName_;  // empty for an unnamed temporary
    bool published_ = false;
    std::uint64_t written_ = 0;
};
