// The README's picture: the real window, set as it looks while a batch runs, until it is killed.
// Usage: screenshot_window (run by scripts/screenshot on a private X server)
#include "shell_fixtures.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    TRecordingDialogs dialogs;
    TFakeComponentFactory factory;
    TMainForm form(nullptr, factory, dialogs);
    // Set by hand rather than caught in a running batch: there the read bar is full by the time
    // the write bar moves, and the display follows the jobs by a few frames, so no moment of a
    // real batch shows both bars at work, or the same moment twice.
    form.LabelFileName->setText(QStringLiteral("/home/user/Documents/quarterly-report.txt"));
    form.LabelFileName->adjustSize();
    form.ReadProgress->setRange(0, 1000);
    form.ReadProgress->setValue(720);
    form.WriteProgress->setRange(0, 1000);
    form.WriteProgress->setValue(430);
    form.CancelButton->setVisible(true);
    form.show();
    return application.exec();
}
