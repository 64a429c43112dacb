// The warning of each failure of the jobs, made in this one place.
#include "jobs/file_outcome.h"

#include <cerrno>

// Fills only the status and leaves errno at 0, so a component failure is warned of by its status
// alone; a success code is kept as it came.
TFailureCause TFailureCause::Status(HRESULT code) {
    TFailureCause cause;
    cause.code = code;
    return cause;
}

// Gives both the words and an errno; for a Check failure the words alone become the whole warning,
// with no path added.
TFailureCause TFailureCause::Words(std::string words, int error) {
    TFailureCause cause(error);
    cause.words = std::move(words);
    return cause;
}

// Only the step and errno are set; the read-back problem keeps its default, which no publishing
// warning reads.
TFailureCause TFailureCause::Publishing(texts::TPublishStep step, int error) {
    TFailureCause cause(error);
    cause.step = step;
    return cause;
}

TFailureCause TFailureCause::ReadBack(texts::TReadBackProblem problem, int error) {
    TFailureCause cause(error);
    cause.problem = problem;
    return cause;
}

// Only an Open or Create failure counts; a Read or Write failing with EMFILE does not, since no
// descriptor was being sought there.
bool TFileFailure::WantOfDescriptors() const {
    return (what == TFailed::Open || what == TFailed::Create) && (cause.error == EMFILE || cause.error == ENFILE);
}

// The status goes into the cause, so the warning picks it up as c.code; `other` is the second
// name, the component's part for TFailed::Component.
TFileFailure ComponentFailure(TFailed failed, const std::string& shownPath, HRESULT code, std::string other) {
    return TFileFailure(failed, shownPath, TFailureCause::Status(code), std::move(other));
}

namespace {

// Each case reads only the cause fields its kind fills: words for Open and Create, code for
// component failures, error for system ones, step or problem for publishing and read-back.
std::string WarningAlone(const TFileFailure& f, const texts::IPhrasebook& book) {
    const TFailureCause& c = f.cause;
    switch (f.what) {
    case TFailed::Open:
        return texts::CannotOpen(f.path, c.words, book);
    case TFailed::Create:
        return texts::CannotCreate(f.path, c.words, book);
    case TFailed::NoStreamFace:
        return texts::NoStreamFace(f.path, c.code, book);
    case TFailed::Read:
        return texts::ReadFailed(f.path, c.error, book);
    case TFailed::ChangedWhileRead:
        return texts::ChangedWhileRead(f.path, book);
    case TFailed::BodyNotDelivered:
        return texts::BodyNotDelivered(f.path, c.code, book);
    case TFailed::Component:
        return texts::ComponentFailed(f.path, f.other, c.code, book);
    case TFailed::WrongChecksum:
        return texts::WrongChecksum(f.path, book);
    case TFailed::NoMemory:
        return texts::NoMemory(f.path, book);
    case TFailed::Check:
        return c.words;  // the check's own report, as its question showed it, in its words
    case TFailed::Write:
        return texts::WriteFailed(f.path, c.error, book);
    case TFailed::Publish:
        return texts::PublishFailed(f.path, c.step, c.error, book);
    case TFailed::MoreReadable:
        return texts::PublishRefusedMoreReadable(f.path, c.error, book);
    case TFailed::FolderUnreadable:
        return texts::NotDeletedFolderUnreadable(f.path, f.other, book);
    case TFailed::ReadBack:
        return texts::NotDeletedReadBack(f.path, f.other, c.problem, c.error, book);
    case TFailed::OutputReplaced:
        return texts::NotDeletedOutputReplaced(f.path, f.other, book);
    case TFailed::SourceChanged:
        return texts::NotDeletedChanged(f.path, book);
    case TFailed::Unverified:
        return texts::NotDeletedUnverified(f.path, c.error, book);
    case TFailed::AttributeNotCarried:
        return texts::NotDeletedAttribute(f.path, f.other, c.words, c.error, book);
    case TFailed::Delete:
        return texts::DeleteFailed(f.path, c.error, book);
    case TFailed::LaterInput:
        return texts::OutputIsLaterInput(f.path, f.other, book);
    }
    // Reached only by a value outside the listed enumerators; the cause's words stand in for a
    // warning.
    return c.words;
}

}  // namespace

// A temporary left behind adds one line below the warning; with none, the warning is
// WarningAlone's text unchanged.
std::string WarningOf(const TFileFailure& failure, const texts::IPhrasebook& book) {
    std::string warning = WarningAlone(failure, book);
    if (!failure.temporaryLeft.empty())
        warning += "\n" + texts::TemporaryLeft(failure.temporaryLeft, failure.temporaryError, book);
    return warning;
}
