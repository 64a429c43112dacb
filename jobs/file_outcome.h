// The one failure type of the jobs: what failed, the file it names and the cause, from which the
// warning is made in one place (WarningOf).
#pragma once

#include "platform/com.h"
#include "jobs/texts.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What failed. It decides which warning names the failure; a source that was to go but stays has
// its own, since its output is in place.
enum class TFailed {
    Open, Create,                                                   // the source; the output
    NoStreamFace,                                                   // the component's, not had
    Read, ChangedWhileRead, BodyNotDelivered, Component, WrongChecksum, NoMemory, Check, Write,
    Publish, MoreReadable,                                          // the output's publishing
    FolderUnreadable, ReadBack, OutputReplaced, SourceChanged, Unverified, Delete,  // the source stays
    AttributeNotCarried,                                            // the same: cause.words names it
    LaterInput,                                                     // an input left alone
};

// Why: the system's errno, the component's status, or a cause in words (a refusal, or a check's
// report); for a publishing, which step, and for a read-back, what it found.
struct TFailureCause {
    TFailureCause() = default;
    explicit TFailureCause(int systemError) : error(systemError) {}
    static TFailureCause Status(HRESULT code);
    static TFailureCause Words(std::string words, int error = 0);
    static TFailureCause Publishing(texts::TPublishStep step, int error);
    static TFailureCause ReadBack(texts::TReadBackProblem problem, int error);

    int error = 0;
    HRESULT code = S_OK;
    std::string words;
    texts::TPublishStep step = texts::TPublishStep::Name;
    texts::TReadBackProblem problem = texts::TReadBackProblem::CannotRead;
};

// Every stage of the per-file job, every file operation and every last check hands back this, up
// to the batch, which shows it as a warning (WarningOf). It is never thrown.
struct TFileFailure {
    TFileFailure(TFailed failed, std::string shownPath, TFailureCause why = {}, std::string second = {})
        : what(failed), path(std::move(shownPath)), cause(std::move(why)), other(std::move(second)) {}

    TFailed what;
    std::string path;  // the file the warning names (as shown: the output's name for its own steps)
    TFailureCause cause;
    // The second name some warnings give: the output, the folder, the body's overflow folder.
    std::string other;
    // A named temporary that could not be removed and stays, with why; a line below the warning.
    std::string temporaryLeft;
    int temporaryError = 0;

    // A descriptor could not be had (EMFILE, ENFILE): letting the waiting sources go frees some.
    bool WantOfDescriptors() const;
};
// An empty outcome means there is nothing to report (done, or ended by a cancel).
using TFileOutcome = std::optional<TFileFailure>;
// The failures of several files, in the order they happened (the removals of a group).
using TFileFailures = std::vector<TFileFailure>;

// A call on the component path (IDeflater, IStream) that failed, turned into the failure value:
// the one place a component's status becomes one. The status is kept as it came, a success code
// too (a face not had though the call said S_OK), since the warning names it.
TFileFailure ComponentFailure(TFailed failed, const std::string& shownPath, HRESULT code, std::string other = {});

// What a step that hands back a value and can fail returns: the value, or why there is none.
template <class T>
class TValueOrFailure {
public:
    TValueOrFailure(T value) : value_(std::move(value)) {}
    TValueOrFailure(TFileFailure failure) : failure_(std::move(failure)) {}

    explicit operator bool() const { return value_.has_value(); }
    // The value, handed over once; only when there is one.
    T Take() { return std::move(*value_); }
    // Only when there is no value.
    const TFileFailure& Failure() const { return *failure_; }

private:
    std::optional<T> value_;
    TFileOutcome failure_;
};

// What a factory that can fail hands back: the object it made, or why it could not be made.
template <class T>
using TMadeOrFailure = TValueOrFailure<std::unique_ptr<T>>;

// The warning for a failure: names the file and the cause, in the book's words.
std::string WarningOf(const TFileFailure& failure, const texts::IPhrasebook& book = texts::Japanese());
