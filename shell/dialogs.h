// The message boxes the program shows, behind one small service so tests can answer them.
#pragma once

#include "jobs/checks.h"

class Exception;

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <vector>

class QWidget;

// How a warning was answered. Its one answer is OK; the Escape key gives OK too, but says more:
// during a batch it is the window's Escape, which cancels the batch. (The box's frame closes it
// as OK and no more: that is how a box is put away.)
enum class TWarningAnswer { Ok, Escape };

// Every box the window and the start-up show goes through here. The program uses the real
// message boxes; tests put a recorder in their place and answer without blocking.
// The question box of the checks on the component path is one of its boxes (IQuestionBox::Ask:
// an ownerless, application-modal Yes/No/Cancel question).
class IDialogs : public IQuestionBox {
public:
    virtual ~IDialogs() = default;
    // A modal warning over `parent` with one OK button.
    virtual TWarningAnswer Warning(QWidget* parent, const QString& caption, const QString& text) = 0;
    // The exception display: a critical box with one OK button.
    virtual void Error(const QString& caption, const QString& text) = 0;
    // Closes every box still waiting, as its Escape would: a warning or the exception display
    // as its OK, a question as Cancel. The program is ending and nobody is there to answer.
    // A service whose boxes never wait has nothing to close.
    virtual void CloseWaiting() {}
    // Builds beforehand what the boxes take of the desktop's theme (their icons, found through
    // the theme's index files), so that a box can still be built once memory has run short: Qt
    // does not survive running out of memory in the middle of reading a theme. Called once, at
    // start-up, before any box is needed.
    virtual void Prepare() {}
};

// The real message boxes. One shared instance serves every window; all it keeps is the boxes
// now waiting, innermost last, so that an ending can close them.
class TMessageBoxDialogs final : public IDialogs {
public:
    TWarningAnswer Warning(QWidget* parent, const QString& caption, const QString& text) override;
    TQuestionAnswer Ask(const std::string& caption, const std::string& text) override;
    // The checks ask in the desktop's language.
    const texts::IPhrasebook& Phrasebook() const override;
    void Error(const QString& caption, const QString& text) override;
    void CloseWaiting() override;
    void Prepare() override;

private:
    // Runs the box's loop; `closedAs` is what it returns when CloseWaiting ends it.
    int Wait(QMessageBox& box, int closedAs);

    struct TWaiting {
        QPointer<QMessageBox> box;
        int closedAs;
    };
    std::vector<TWaiting> waiting_;
};

IDialogs& MessageBoxDialogs();

// The program's name, as its window and its exception display are captioned.
extern const char* const kApplicationTitle;  // "WEMBLE"

// The exception display: an exception's message, captioned with the program's name.
void ShowException(IDialogs& dialogs, const Exception& exception);
