// The program's one window: drop files on it to get .gz files beside them.
#pragma once

#include "component/deflater.h"
#include "platform/com.h"
#include "shell/view_tap.h"

#include <QWidget>

#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

class IDialogs;
class TBlockedWindowWatch;
class TComponentFactory;
class TFormJobs;

// The widget and its handlers. What a drop becomes is its jobs' business (TFormJobs): the batch
// controller, which holds the component, the cancel flag and the drops waiting, and the views the
// window answers the jobs with.
class TMainForm : public QWidget {
    Q_OBJECT

public:
    // Builds the controls, takes the factory's COM hold and creates the component. A check
    // answered Yes raises, and then there is no window. A `tap` goes between the jobs and the
    // window's views.
    TMainForm(QWidget* owner, TComponentFactory& factory, IDialogs& dialogs, const TViewTap& tap = {});
    ~TMainForm() override;

    QProgressBar* ReadProgress = nullptr;
    QProgressBar* WriteProgress = nullptr;
    QLabel* LabelFileName = nullptr;
    QCheckBox* CheckDelete = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    // After the controls, which its views are given; before the names of what it holds.
    std::unique_ptr<TFormJobs> jobs_;

public:
    // The window's one reference to the component, and the running batch's cancel flag: the
    // batch controller's, which the jobs use by reference.
    TComInterface<IDeflater>& Deflater;
    bool& Canceled;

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

    // The jobs as the window holds them: the desktop's requests raise the window through them.
    TFormJobs& Jobs() { return *jobs_; }

protected:
    // The drop posted by dropEvent (and by a paste, and by the desktop's Open) runs here.
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();

    std::unique_ptr<TBlockedWindowWatch> blockedWatch_;
};

// The program's window while it exists; owned by the application layer.
extern TMainForm* MainForm;
