// The warning of each failure of the jobs, made in this one place.
#include "jobs/file_outcome.h"

#include <cerrno>

TFailureCause TFailureCause::Status(HRESULT code) {
    TFailureCause cause;
    cause.code = code;
    return cause;
}

TFailureCause TFailureCause::Words(std::string words, int error) {
    TFailureCause cause(error);
    cause.words = std::move(words);
    return cause;
}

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

bool TFileFailure::WantOfDescriptors() const {
    return (what == TFailed::Open || what == TFailed::Create) && (cause.error == EMFILE || cause.error == ENFILE);
}

namespace {

std::string WarningAlone(const TFileFailure& f) {
    const TFailureCause& c = f.cause;
    switch (f.what) {
    case TFailed::Open:
        return texts::CannotOpen(f.path, c.words);
    case TFailed::Create:
        return texts::CannotCreate(f.path, c.words);
    case TFailed::NoStreamFace:
        return texts::NoStreamFace(f.path, c.code);
    case TFailed::Read:
        return texts::ReadFailed(f.path, c.error);
    case TFailed::ChangedWhileRead:
        return texts::ChangedWhileRead(f.path);
    case TFailed::BodyNotDelivered:
        return texts::BodyNotDelivered(f.path, c.code);
    case TFailed::Component:
        return texts::ComponentFailed(f.path, f.other, c.code);
    case TFailed::WrongChecksum:
        return texts::WrongChecksum(f.path);
    case TFailed::NoMemory:
        return texts::NoMemory(f.path);
    case TFailed::Check:
        return c.words;  // the check's own report, as its question showed it
    case TFailed::Write:
        return texts::WriteFailed(f.path, c.error);
    case TFailed::Publish:
        return texts::PublishFailed(f.path, c.step, c.error);
    case TFailed::MoreReadable:
        return texts::PublishRefusedMoreReadable(f.path, c.error);
    case TFailed::FolderUnreadable:
        return texts::NotDeletedFolderUnreadable(f.path, f.other);
    case TFailed::ReadBack:
        return texts::NotDeletedReadBack(f.path, f.other, c.problem, c.error);
    case TFailed::OutputReplaced:
        return texts::NotDeletedOutputReplaced(f.path, f.other);
    case TFailed::SourceChanged:
        return texts::NotDeletedChanged(f.path);
    case TFailed::Unverified:
        return texts::NotDeletedUnverified(f.path, c.error);
    case TFailed::AttributeNotCarried:
        return texts::NotDeletedAttribute(f.path, f.other, c.words, c.error);
    case TFailed::Delete:
        return texts::DeleteFailed(f.path, c.error);
    case TFailed::LaterInput:
        return texts::OutputIsLaterInput(f.path, f.other);
    }
    return c.words;
}

}  // namespace

std::string WarningOf(const TFileFailure& failure) {
    std::string warning = WarningAlone(failure);
    if (!failure.temporaryLeft.empty())
        warning += "\n" + texts::TemporaryLeft(failure.temporaryLeft, failure.temporaryError);
    return warning;
}
