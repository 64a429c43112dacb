// The window's side of its jobs: the batch controller it holds, and the views it answers them with.
#pragma once

#include "jobs/batch_control.h"
#include "shell/box_reserve.h"
#include "shell/desktop/batch_desktop.h"
#include "shell/paced_display.h"
#include "shell/view_tap.h"

#include <cstdint>
#include <string>

class IDialogs;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

// The jobs see the window through its paced display (the bars and the label), its user's turns
// (the pump, the boxes, the check box: here) and the batch's events (the frame: here; and what
// the desktop hears: TBatchDesktop). All on the window's thread.
class TFormJobs final : public IUserInteraction, public IBatchEvents {
public:
    // The window and the controls the jobs move; all outlive this.
    struct TControls {
        QWidget& window;
        QProgressBar& read;
        QProgressBar& write;
        QLabel& label;
        QCheckBox& deleteBox;
        QPushButton& cancel;
    };
    TFormJobs(const TControls& controls, IDialogs& dialogs, const TViewTap& tap);

    TBatchControl& Batch() { return batch_; }
    // What the desktop hears of each batch: the launcher's progress, the notification at its end.
    TBatchDesktop& Desktop() { return desktop_; }
    // The program is ending with nobody left to answer: every box still waiting closes as its
    // Escape would (and the batch's EndingNow lets none come after it).
    void CloseWaitingBoxes();

    void ProcessMessages() override;
    bool DeleteChecked() override;
    void ShowWarning(const std::string& text) override;
    void ShowError(const Exception& failure) override;
    TQuestionAnswer Ask(const std::string& caption, const std::string& text) override;
    // The boxes' words: those of the dialogs the window shows them with.
    const texts::IPhrasebook& Phrasebook() const override;

    // Raises the window for a batch, and for the desktop's requests to raise it.
    void ShowAndRaise() override;
    void SetCancelVisible(bool visible) override;
    void BatchStarts() override;
    void BatchEnds() override;
    void ItemStarts(std::uint32_t index, std::uint32_t count) override;
    void SourceStarts(const std::string& path, std::uint64_t size) override;
    void OutputPublished(const std::string& path) override;
    void SourceRemoved(const std::string& path) override;

private:
    QWidget& window_;
    QCheckBox& deleteBox_;
    QPushButton& cancel_;
    IDialogs& dialogs_;
    TPacedDisplay display_;
    TBatchDesktop desktop_;
    // Set free while a warning is up, so that the box can be built whatever the jobs hold.
    TBoxReserve boxReserve_;
    // The views the jobs call: the window's own, or what the tap put in front of them.
    const TWindowViews jobViews_;
    // Last, so that it goes first: its jobs call back into everything above.
    TBatchControl batch_;
};
