// The program's one window: drop files on it to get .gz files beside them.
#pragma once

#include "jobs/compression_jobs.h"
#include "shell/dialogs.h"
#include "shell/component_factory.h"
#include "shell/descriptor_reserve.h"

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <deque>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

class TBatchDesktop;
class TCloseBoxWatch;

namespace Ui {
class TMainForm;
}

// The window holds the jobs and is their view; it is not the jobs.
class TMainForm : public QWidget, public IJobView {
    Q_OBJECT

public:
    // Builds the controls, takes the factory's COM hold and creates the component. A check
    // answered Yes raises, and then there is no window.
    TMainForm(QWidget* owner, TComponentFactory& factory, IDialogs& dialogs = MessageBoxDialogs());
    ~TMainForm() override;

    QProgressBar* ReadProgress = nullptr;
    QProgressBar* WriteProgress = nullptr;
    QLabel* LabelFileName = nullptr;
    QCheckBox* CheckDelete = nullptr;
    QPushButton* CancelButton = nullptr;

    // The window's one reference to the component, and the running batch's cancel flag; the jobs
    // use both by reference.
    TComInterface<IDeflater> Deflater;
    bool Canceled = false;

    // Turns one path into path.gz beside it, outside a batch (or within the one under way).
    void DeflateFile(const std::string& path);
    // Runs one drop as a batch; finishes the handle.
    void DropFiles(TDropHandle& drop);

    void CancelButtonClick();
    // Escape: Cancel, while it is shown.
    void EscapePressed();
    // Ctrl+V and Shift+Insert: the files a file manager copied, run as a drop of them is.
    void PasteFiles();

    // Someone wants the program to end: the window's close box, a signal or the end of the
    // session. A running batch is allowed to return first (canceled, when `cancel` says so);
    // drops still waiting are dropped. The quit itself waits for the batch, since once Qt has
    // been told to quit no dialog would show any more.
    void RequestEnd(bool cancel);

    bool BatchRunning() const { return batchRunning_; }
    // What the desktop hears of each batch: the launcher's progress, the notification at its end.
    TBatchDesktop& Desktop() { return *desktop_; }
    std::size_t QueuedDrops() const { return queued_.size(); }

protected:
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    void SetReadMax(std::int32_t value) override;
    void SetReadPosition(std::int32_t value) override;
    void SetWriteMax(std::int32_t value) override;
    void SetWritePosition(std::int32_t value) override;
    void SetFileLabel(const std::string& path) override;
    bool DeleteChecked() override;
    void ProcessMessages() override;
    void ShowWarning(const std::string& text) override;
    void ShowAndRaise() override;
    void BatchStarts() override;
    void BatchEnds() override;
    void ItemStarts(std::uint32_t index, std::uint32_t count) override;
    void SourceStarts(const std::string& path, std::uint64_t size) override;
    void OutputPublished(const std::string& path) override;
    void SourceRemoved(const std::string& path) override;
    void SetCancelVisible(bool visible) override;
    TQuestionAnswer Ask(const std::string& caption, const std::string& text) override;

private:
    void FormCreate();
    void CreateComponent(TComponentFactory& factory);
    // Runs the drop, or queues it behind the batch under way.
    void AcceptDrop(std::unique_ptr<TDropHandle> drop);
    void RunQueuedBatches();
    void DiscardQueuedDrops();
    // Puts the values the jobs set onto the controls (see ProcessMessages).
    void ApplyDisplay();
    bool DisplayDue() const;

    std::unique_ptr<Ui::TMainForm> ui_;
    IDialogs& dialogs_;
    // After Deflater and Canceled, which it refers to; it goes before them.
    TCompressionJobs jobs_;

    // What the jobs last set. The controls get it at most every other frame, when enough chunks
    // have passed (ProcessMessages), and at once on a batch's first pass, before every dialog
    // and at the end of each batch: a progress bar repaints as soon as its drawn state changes,
    // and doing that for every 8000-byte chunk would cost the UI thread more than the chunk's
    // own work. So the controls are current whenever somebody can look at them, and while a
    // batch runs they lag the jobs by at most a quarter of a second.
    struct TDisplay {
        std::int32_t readMax = 100, readPosition = 0;
        std::int32_t writeMax = 100, writePosition = 0;
        std::string fileLabel;  // as the jobs gave it; decoded only when shown
        bool dirty = false;
    };
    TDisplay display_;
    QElapsedTimer sinceApplied_;
    int passesSinceApplied_ = 0;
    QElapsedTimer sincePumped_;  // the last pass of event processing

    std::deque<std::unique_ptr<TDropHandle>> queued_;
    bool batchRunning_ = false;
    bool endRequested_ = false;
    bool endingNow_ = false;  // a signal or the session's end: no box may wait any more
    std::unique_ptr<TCloseBoxWatch> closeBoxWatch_;
    std::unique_ptr<TBatchDesktop> desktop_;
    // Set free while a warning is up, so that the box can be drawn whatever the jobs hold.
    TDescriptorReserve boxReserve_;
};

// The program's window while it exists; owned by the application layer.
extern TMainForm* MainForm;
