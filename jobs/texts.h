// Every text the program shows about a file, in one place: the system's own texts kept exactly,
// ours in the same language, each path shown so that no name can forge or hide a line.
#pragma once

#include "platform/com.h"

#include <cstdint>
#include <string>

namespace texts {

// The expressions the checks on the component path report, fixed texts that name no code of ours.
constexpr const char* kReportDeflaterNotNull = "intf != 0";
constexpr const char* kReportCreate = "Create(intfObj)";
constexpr const char* kReportGetCrc32 = "this->get_CRC32((long*)&pResult)";

// A path as a message shows it: control characters, bytes that are not UTF-8, and the Unicode
// marks that reorder or break lines are written as \n, \t, \r or \xNN (a backslash as \\), so a
// name can never put its own lines or a reversed text into a box.
std::string ShownPath(const std::string& path);

// The system's texts for a file that cannot be opened or created ("ファイル %s は開けません",
// "ファイル %s を作成できません"), exactly, with the cause on a line of its own below.
std::string CannotOpen(const std::string& path, const std::string& cause);
std::string CannotCreate(const std::string& path, const std::string& cause);

// Causes, for the texts above and below.
std::string SystemCause(int error);  // the system's own text for an errno value
std::string NotALocalFile();         // a dropped URL that names no file of this machine
std::string NotAPath();              // a dropped name holding a NUL byte
std::string QueryOrFragment();       // a dropped file: URI with a query (?...) or a fragment (#...)
std::string NotAnAbsolutePath();     // a dropped name or file: URI whose path does not start at the root
std::string NotARegularFile();       // a folder, FIFO, device, socket or symlink

// The source could not be compressed; no output was made.
// The component answered the query for its stream face (IStream) with `code`, or gave none.
std::string NoStreamFace(const std::string& path, HRESULT code);
std::string ReadFailed(const std::string& path, int error);
std::string ChangedWhileRead(const std::string& path);
std::string BodyNotDelivered(const std::string& path, HRESULT code);
// A failure of the component's own Write or Commit; out of room or memory is named as such, with
// the folder the body's overflow was to go to, as the component reports it ("" when it cannot).
std::string ComponentFailed(const std::string& path, const std::string& spillFolder, HRESULT code);
std::string WrongChecksum(const std::string& path);
// The job itself found no memory for the file.
std::string NoMemory(const std::string& path);
std::string WriteFailed(const std::string& outputName, int error);
// The steps of publishing an output, each named by the warning of its failure.
enum class TPublishStep { Permissions, Name, Sync, FolderSync, Close };
std::string PublishFailed(const std::string& outputName, TPublishStep step, int error);
// A file system that would let the output be read by more than its source is: the output is not
// made. `error` is the refusal of the permission bits, or 0 when the file system took them in
// silence and kept a mode of its own.
std::string PublishRefusedMoreReadable(const std::string& outputName, int error);
// An existing output that a folder marked append-only (chattr +a) keeps from being replaced.
std::string AppendOnlyFolder();
// A line below a failure: the named temporary `path` could not be removed and stays.
std::string TemporaryLeft(const std::string& path, int error);

// The output is in place; the source was to go but stays.
enum class TReadBackProblem { CannotRead, CannotCheck, NotGzip, MoreThanOneMember, Truncated, WrongData };
std::string NotDeletedReadBack(const std::string& path, const std::string& outputName, TReadBackProblem problem,
                               int error);
std::string NotDeletedChanged(const std::string& path);
// The source could not be read again to see that it is what was compressed.
std::string NotDeletedUnverified(const std::string& path, int error);
// A folder that may be written but not read cannot be synced, so no output in it is ever durable.
std::string NotDeletedFolderUnreadable(const std::string& path, const std::string& folder);
std::string NotDeletedOutputReplaced(const std::string& path, const std::string& outputName);
// A user attribute of the source (`attribute`; "" when they could not be read) that its output
// could not be given or does not hold: `error`, or 0 for a value that differs.
std::string NotDeletedAttribute(const std::string& path, const std::string& outputName, const std::string& attribute,
                                int error);
std::string DeleteFailed(const std::string& path, int error);

// A file of the drop whose output name is a file the same drop is still to compress.
std::string OutputIsLaterInput(const std::string& path, const std::string& outputName);

}  // namespace texts
