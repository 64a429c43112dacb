// What the compression jobs need of the window that runs them, in three views by who serves them.
#pragma once

#include "jobs/checks.h"

#include <cstdint>
#include <string>

class Exception;

// The views are cut by what stands behind each on the window's side. Each job object takes, by
// reference, those it calls, and its constructor says which:
// - IProgressView: the two bars and the label. Every call only records a value; the window paces
//   what reaches the screen (its display), so these are the calls of every 8000-byte chunk.
// - IUserInteraction: the calls in which the user has a say: the pump, during which a click on Cancel
//   or a key is handled, the boxes, which wait for an answer, and the check box's state. Each
//   hands the window's thread to the user or reads what they chose.
// - IBatchEvents: what the batch tells of its course, for the window's frame and for the desktop.
//   Showing and raising the window and showing Cancel go here rather than with the boxes: like
//   the desktop's events, they follow the batch's start and end, return nothing and wait for
//   nobody.
// Every call comes on the window's own thread (the one that runs the batch); none comes from a
// durability step's or a closing thread.

// The bars, as each file starts its reading and its writing, per 8000-byte chunk, and for a
// source's read-back before its removal. Values are within 0..INT32_MAX (the jobs scale larger
// counts down); a maximum of 0 shows a reading of an amount not known.
class IProgressView {
public:
    virtual void SetReadMax(std::int32_t value) = 0;
    virtual void SetReadPosition(std::int32_t value) = 0;
    virtual void SetWriteMax(std::int32_t value) = 0;
    virtual void SetWritePosition(std::int32_t value) = 0;
    // The file under way, as each file and each read-back starts; empty when a batch ends.
    virtual void SetFileLabel(const std::string& path) = 0;

protected:
    ~IProgressView() = default;
};

// The question box (Ask) is for the component checks, asked when one fails; the user's view is
// the box the checks are given.
class IUserInteraction : public IQuestionBox {
public:
    // The message pump: once per chunk read or written and during a read-back, so that Cancel
    // and the window keep answering.
    virtual void ProcessMessages() = 0;
    // "Delete File After Deflate": read as a file opens and once more when its member is complete.
    virtual bool DeleteChecked() = 0;
    // A modal warning with one OK button, captioned "警告": one per file that failed or whose
    // source stays, on the window's thread between two files or two removals.
    virtual void ShowWarning(const std::string& text) = 0;
    // The exception display, for a failure that ended a batch of the drop queue (a check answered
    // Yes outside any file's own handling); the drops behind it still run.
    virtual void ShowError(const Exception& failure) = 0;

protected:
    ~IUserInteraction() = default;
};

class IBatchEvents {
public:
    // The batch's frame: show and raise the window as a drop's batch starts; Cancel shown as
    // it starts and hidden as it ends.
    virtual void ShowAndRaise() = 0;
    virtual void SetCancelVisible(bool visible) = 0;
    // A batch is about to run its first file: a window that paces its display starts afresh.
    virtual void BatchStarts() {}
    // The batch is over however it ended (a cancel, an escaping failure), its display at rest and
    // its last removals made. Nothing may escape from here.
    virtual void BatchEnds() {}
    // The batch's item `index` of `count` takes its turn, each once, in the drop's order.
    virtual void ItemStarts(std::uint32_t index, std::uint32_t count) { (void)index, (void)count; }
    // A source's reading starts, of `size` bytes (0 when it tells none); the read bar then follows it.
    // `path` is the one OutputPublished or SourceRemoved names once the file is done.
    virtual void SourceStarts(const std::string& path, std::uint64_t size) { (void)path, (void)size; }
    // A file is done: its output took its name and its source stays, as asked. A file whose source
    // is to go is done at SourceRemoved; one that failed has had its warning instead.
    virtual void OutputPublished(const std::string& path) { (void)path; }
    // A source was removed, its output being durable, right after its removal: its file is done.
    // The tests' runner names each removal as it happens, which the kill and power-cut tests hold
    // against what is on disk.
    virtual void SourceRemoved(const std::string& path) { (void)path; }

protected:
    ~IBatchEvents() = default;
};
