// The window's answers to its jobs: the boxes, the pump, the check box, the batch's frame and
// what the desktop hears of it.
#include "shell/form_jobs.h"

#include "platform/exceptions.h"
#include "shell/desktop_language.h"
#include "shell/dialogs.h"

#include <QCheckBox>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <new>

TFormJobs::TFormJobs(const TControls& controls, IDialogs& dialogs, const TViewTap& tap)
    : window_(controls.window),
      deleteBox_(controls.deleteBox),
      cancel_(controls.cancel),
      dialogs_(dialogs),
      display_(controls.read, controls.write, controls.label,
               [this](std::int32_t position, std::int32_t maximum) {
                   // The launcher follows the read bar at the bar's own pace, never per chunk. After
                   // a cancel the items left pass by unread: it stays where the cancel found it.
                   if (!batch_.Canceled) desktop_.ReadShown(position, maximum);
               }),
      jobViews_(tap ? tap(TWindowViews{display_, *this, *this}) : TWindowViews{display_, *this, *this}),
      batch_(jobViews_.progress, jobViews_.user, jobViews_.events) {}

void TFormJobs::CloseWaitingBoxes() { dialogs_.CloseWaiting(); }

// ---- The user's turns ---------------------------------------------------------------------

void TFormJobs::ProcessMessages() { display_.Pump(); }

bool TFormJobs::DeleteChecked() { return deleteBox_.isChecked(); }

void TFormJobs::ShowWarning(const std::string& text) {
    desktop_.FileFailed();
    display_.Apply();
    if (batch_.EndingNow()) return;
    // A batch whose files keep failing shows a box for each; the user's way out of that flood is
    // the gestures that end a batch. Cancel is seen as a click during the pump is, Escape on the
    // box is the window's Escape, and a close asked for before this box came makes it the last.
    const bool endAskedBefore = batch_.EndRequested();
    TWarningAnswer answer = TWarningAnswer::Ok;
    boxReserve_.ReleaseDescriptors();
    // Showing a box when memory is short is what the box's reserve is kept for: a box that could
    // not be built is built once more with that memory set free. This is the one place a box's
    // want of memory is caught, since here alone there is a second way to show it.
    const auto show = [&]() noexcept {
        try {
            answer = dialogs_.Warning(&window_, Phrase("警告"), QString::fromStdString(text));
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    };
    // One that fails even then has no other way to the user: the file is counted among the failed
    // (above) that the batch's end tells the desktop, it stays as the warning would have said,
    // and the batch goes on.
    if (!show() && boxReserve_.ReleaseMemory()) (void)show();
    boxReserve_.Take();
    // Only during a batch: outside one the flag must stay clear for the next file.
    const bool escaped = answer == TWarningAnswer::Escape && !cancel_.isHidden();
    if (batch_.Running() && (escaped || endAskedBefore)) batch_.Cancel();
}

void TFormJobs::ShowError(const Exception& failure) {
    display_.Apply();
    if (!batch_.EndingNow()) ShowException(dialogs_, failure);
}

const texts::IPhrasebook& TFormJobs::Phrasebook() const { return dialogs_.Phrasebook(); }

TQuestionAnswer TFormJobs::Ask(const std::string& caption, const std::string& text) {
    display_.Apply();
    // The answer a box closed by the ending gives.
    if (batch_.EndingNow()) return TQuestionAnswer::Cancel;
    return dialogs_.Ask(caption, text);
}

// ---- The batch's events -------------------------------------------------------------------

void TFormJobs::ShowAndRaise() {
    display_.Apply();
    // A minimised window comes back too: the batch is what the user is waiting for.
    window_.setWindowState(window_.windowState() & ~Qt::WindowMinimized);
    window_.show();
    window_.raise();
    window_.activateWindow();
}

void TFormJobs::SetCancelVisible(bool visible) {
    // Hidden only once the display shows where the batch ended.
    if (!visible) display_.Apply();
    cancel_.setVisible(visible);
}

void TFormJobs::BatchStarts() {
    display_.Restart();
    desktop_.Starts();
}

void TFormJobs::BatchEnds() {
    // The user is told of the end only when not looking at the window: behind another window,
    // minimised, or with the program in the background.
    const bool watched = window_.isActiveWindow() && !window_.isMinimized();
    // Nothing may leave here, which the batch's end calls as it unwinds, and the end itself has
    // no failure to tell: what memory too short costs is said on each line.
    try {
        desktop_.Ends(batch_.Canceled, watched);
    } catch (const std::bad_alloc&) {
        // No message on the bus: the desktop goes without this notification of the end.
    }
    // The display at rest, once the desktop has heard the end (the launcher no longer follows it).
    try {
        display_.Apply();
    } catch (const std::bad_alloc&) {
        // Not drawn now: the next batch's start, or its first box, draws it.
    }
}

void TFormJobs::ItemStarts(std::uint32_t index, std::uint32_t count) { desktop_.ItemStarts(index, count); }

void TFormJobs::SourceStarts(const std::string& path, std::uint64_t size) { desktop_.SourceStarts(path, size); }

void TFormJobs::OutputPublished(const std::string& path) { desktop_.FileCompressed(path); }

void TFormJobs::SourceRemoved(const std::string& path) { desktop_.FileCompressed(path); }
