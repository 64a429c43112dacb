// Every text the program shows about a file, in one place: the system's own texts kept exactly,
// ours in the same language, each path shown so that no name can forge or hide a line.
#pragma once

#include "platform/com.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace texts {

// The language a text is said in. Each text's source is its Japanese, shown as it is under a
// Japanese locale and under C/POSIX or none; the window's phrasebook gives each source as the
// desktop's language says it (Qt's translations, which the jobs know nothing of). A source has
// %1, %2... where the names and causes go, so a language may put them in its own order; a
// source it has no words for (the system's own texts among them) comes back unchanged.
class IPhrasebook {
public:
    virtual std::string Phrase(const std::string& source) const = 0;

protected:
    ~IPhrasebook() = default;
};
// The sources themselves.
const IPhrasebook& Japanese();
// A phrase from `book` with its %1...%9 replaced by `args`, in one pass: what an argument holds
// (a path with a % in it) is never read as a place of its own.
std::string Say(const IPhrasebook& book, const char* source, std::initializer_list<std::string> args = {});
// The phrasebook's context: the one Qt's translations of these sources are filed under.
constexpr const char* kPhraseContext = "texts";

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
std::string CannotOpen(const std::string& path, const std::string& cause, const IPhrasebook& book = Japanese());
std::string CannotCreate(const std::string& path, const std::string& cause, const IPhrasebook& book = Japanese());

// Causes, for the texts above and below.
std::string SystemCause(int error);  // the system's own text for an errno value
std::string NotALocalFile(const IPhrasebook& book = Japanese());         // a dropped URL that names no file of this machine
std::string NotAPath(const IPhrasebook& book = Japanese());              // a dropped name holding a NUL byte
std::string QueryOrFragment(const IPhrasebook& book = Japanese());       // a dropped file: URI with a query (?...) or a fragment (#...)
std::string NotAnAbsolutePath(const IPhrasebook& book = Japanese());     // a dropped name or file: URI whose path does not start at the root
std::string NotARegularFile(const IPhrasebook& book = Japanese());       // a folder, FIFO, device, socket or symlink

// The source could not be compressed; no output was made.
// The component answered the query for its stream face (IStream) with `code`, or gave none.
std::string NoStreamFace(const std::string& path, HRESULT code, const IPhrasebook& book = Japanese());
std::string ReadFailed(const std::string& path, int error, const IPhrasebook& book = Japanese());
std::string ChangedWhileRead(const std::string& path, const IPhrasebook& book = Japanese());
std::string BodyNotDelivered(const std::string& path, HRESULT code, const IPhrasebook& book = Japanese());
// A failure of the component's own Write or Commit; out of room or memory is named as such, with
// the folder the body's overflow was to go to, as the component reports it ("" when it cannot).
std::string ComponentFailed(const std::string& path, const std::string& spillFolder, HRESULT code, const IPhrasebook& book = Japanese());
std::string WrongChecksum(const std::string& path, const IPhrasebook& book = Japanese());
// The job itself found no memory for the file.
std::string NoMemory(const std::string& path, const IPhrasebook& book = Japanese());
std::string WriteFailed(const std::string& outputName, int error, const IPhrasebook& book = Japanese());
// The steps of publishing an output, each named by the warning of its failure.
enum class TPublishStep { Permissions, Name, Sync, FolderSync, Close };
std::string PublishFailed(const std::string& outputName, TPublishStep step, int error, const IPhrasebook& book = Japanese());
// A file system that would let the output be read by more than its source is: the output is not
// made. `error` is the refusal of the permission bits, or 0 when the file system took them in
// silence and kept a mode of its own.
std::string PublishRefusedMoreReadable(const std::string& outputName, int error, const IPhrasebook& book = Japanese());
// An existing output that a folder marked append-only (chattr +a) keeps from being replaced.
std::string AppendOnlyFolder(const IPhrasebook& book = Japanese());
// A line below a failure: the named temporary `path` could not be removed and stays.
std::string TemporaryLeft(const std::string& path, int error, const IPhrasebook& book = Japanese());

// The output is in place; the source was to go but stays.
enum class TReadBackProblem { CannotRead, CannotCheck, NotGzip, MoreThanOneMember, Truncated, WrongData };
std::string NotDeletedReadBack(const std::string& path, const std::string& outputName, TReadBackProblem problem,
                               int error, const IPhrasebook& book = Japanese());
std::string NotDeletedChanged(const std::string& path, const IPhrasebook& book = Japanese());
// The source could not be read again to see that it is what was compressed.
std::string NotDeletedUnverified(const std::string& path, int error, const IPhrasebook& book = Japanese());
// A folder that may be written but not read cannot be synced, so no output in it is ever durable.
std::string NotDeletedFolderUnreadable(const std::string& path, const std::string& folder, const IPhrasebook& book = Japanese());
std::string NotDeletedOutputReplaced(const std::string& path, const std::string& outputName, const IPhrasebook& book = Japanese());
// A user attribute of the source (`attribute`; "" when they could not be read) that its output
// could not be given or does not hold: `error`, or 0 for a value that differs.
std::string NotDeletedAttribute(const std::string& path, const std::string& outputName, const std::string& attribute,
                                int error, const IPhrasebook& book = Japanese());
std::string DeleteFailed(const std::string& path, int error, const IPhrasebook& book = Japanese());

// A file of the drop whose output name is a file the same drop is still to compress.
std::string OutputIsLaterInput(const std::string& path, const std::string& outputName, const IPhrasebook& book = Japanese());

}  // namespace texts
