// The real message boxes behind IDialogs.
#include "shell/dialogs.h"

#include "platform/exceptions.h"

#include <QMessageBox>

const char* const kApplicationTitle = "WEMBLE";

void TMessageBoxDialogs::Warning(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox::warning(parent, caption, text, QMessageBox::Ok);
}

TQuestionAnswer TMessageBoxDialogs::Question(const QString& caption, const QString& text)
{
    // No parent: the question may come while the window is still being built, or from code
    // that knows no window. Application-modal keeps the window from running on meanwhile.
    QMessageBox box(QMessageBox::Question, caption, text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return TQuestionAnswer::Yes;
    case QMessageBox::No:
        return TQuestionAnswer::No;
    default:
        // Closing the box from its frame counts as Cancel, as Escape does.
        return TQuestionAnswer::Cancel;
    }
}

void TMessageBoxDialogs::Error(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.exec();
}

IDialogs& MessageBoxDialogs()
{
    static TMessageBoxDialogs dialogs;
    return dialogs;
}

void ShowException(IDialogs& dialogs, const Exception& exception)
{
    dialogs.Error(QString::fromUtf8(kApplicationTitle), QString::fromStdString(exception.Message()));
}
