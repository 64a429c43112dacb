// Start-up and shutdown around the one window, and the guard that shows escaping exceptions.
#pragma once

#include "shell/dialogs.h"
#include "shell/component_factory.h"

#include <QApplication>

#include <functional>
#include <memory>

class TMainForm;
class TSignalRelay;

// Qt carries no exception through its event loop; one that escapes a handler is shown here in
// the exception display, a shortage ends there, and the loop goes on.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    void SetExceptionDisplay(IDialogs& dialogs) { dialogs_ = &dialogs; }

private:
    IDialogs* dialogs_ = &MessageBoxDialogs();
};

// Holds one successful CoInitialize of the calling thread and balances it.
class TComInitialization {
public:
    TComInitialization();
    ~TComInitialization();
    TComInitialization(const TComInitialization&) = delete;
    TComInitialization& operator=(const TComInitialization&) = delete;
    HRESULT Result() const { return result_; }

private:
    HRESULT result_;
};

// The program's life on the UI thread. Members end in reverse: the signal relay, then the
// window (which releases the component), then the component factory's COM hold, then ours.
class TWembleProgram {
public:
    // The component folder is the installed one unless a test brings its own factory.
    explicit TWembleProgram(IDialogs& dialogs = MessageBoxDialogs(),
                            std::unique_ptr<TComponentFactory> factory = std::make_unique<TComponentFactory>());
    ~TWembleProgram();

    // Builds MainForm; on failure runs `beforeReport`, then shows the exception display, and
    // leaves no window.
    bool CreateMainForm(const std::function<void()>& beforeReport = {});
    // Shows the window and runs the loop until the program ends. Always 0.
    int Run();
    // A signal or the end of the session: cancel, drop what waits, end after the batch.
    void EndSession();

private:
    TComInitialization com_;
    IDialogs& dialogs_;
    std::unique_ptr<TComponentFactory> factory_;
    std::unique_ptr<TMainForm> form_;
    std::unique_ptr<TSignalRelay> relay_;
};

// main(): Qt's own options (-platform, -display and the like) are taken from the command line;
// everything else on it is ignored, a path included: files come by drop, or through the session
// bus. A start while another WEMBLE runs on the same session bus raises that one's window and
// ends.
int WembleMain(int argc, char** argv);
