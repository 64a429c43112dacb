// The message boxes the program shows, behind one small service so tests can answer them.
#pragma once

#include "platform/checks.h"

class Exception;

#include <QString>

class QWidget;

// Every box the window and the start-up show goes through here. The program uses the real
// message boxes; tests put a recorder in their place and answer without blocking.
class IDialogs {
public:
    virtual ~IDialogs() = default;
    // A modal warning over `parent` with one OK button.
    virtual void Warning(QWidget* parent, const QString& caption, const QString& text) = 0;
    // An ownerless, application-modal Yes/No/Cancel question.
    virtual TQuestionAnswer Question(const QString& caption, const QString& text) = 0;
    // The exception display: a critical box with one OK button.
    virtual void Error(const QString& caption, const QString& text) = 0;
};

// The real message boxes. Stateless, so one shared instance serves every window.
class TMessageBoxDialogs final : public IDialogs {
public:
    void Warning(QWidget* parent, const QString& caption, const QString& text) override;
    TQuestionAnswer Question(const QString& caption, const QString& text) override;
    void Error(const QString& caption, const QString& text) override;
};

IDialogs& MessageBoxDialogs();

// The program's name, as its window and its exception display are captioned.
extern const char* const kApplicationTitle;  // "WEMBLE"

// The exception display: an exception's message, captioned with the program's name.
void ShowException(IDialogs& dialogs, const Exception& exception);
