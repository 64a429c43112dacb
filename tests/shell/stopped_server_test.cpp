// The program while a source's file system has stopped answering mid-read (a bindfs daemon
// stopped with SIGSTOP): the window answers, and Cancel, the close box and SIGTERM each end what
// they end as they would on a file system that answers.
#include "shell_fixtures.h"

#include "shell/application.h"
#include "support/shared_folder.h"
#include "support/stopped_server.h"

#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

namespace {

// Far more than the reader's ring and the kernel's read-ahead hold, so the read meets the stop.
constexpr std::size_t kSource = 48 << 20;
// Ticks of a 20 ms timer: how long the window is watched answering before and after each step.
constexpr int kTicks = 25;

}  // namespace

class TStoppedServerTest : public QObject {
    Q_OBJECT

private slots:
    void endingWhileTheServerIsStopped_data() {
        QTest::addColumn<QString>("ender");
        QTest::newRow("Cancel") << QString("Cancel");
        QTest::newRow("close box") << QString("close");
        QTest::newRow("SIGTERM") << QString("SIGTERM");
    }
    void endingWhileTheServerIsStopped() {
        QFETCH(QString, ender);
        TSharedFolder share(TShare::Bindfs);
        if (!share.WhyNot().empty()) QSKIP(share.WhyNot().c_str());
        const pid_t server = share.ServerProcess();
        QVERIFY2(server > 0, "the FUSE daemon was not found");
        const std::string source = share.Path() + "/dump.log", served = share.BackingPath() + "/dump.log";
        const auto bytes = MakeFile(served, kSource, 3);

        TRecordingDialogs dialogs;
        TWembleProgram program(dialogs, std::make_unique<TFakeComponentFactory>());
        QVERIFY(program.CreateMainForm());
        TStoppedServer stopped(server);

        // Once the reading is under way the server stops; the window is then watched answering
        // (its timer ticking) before the ender comes and after it.
        int ticksStopped = 0;
        bool acted = false, batchEndedWhileStopped = false, runningAfterClose = false;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, MainForm, [&] {
            if (!stopped.Stopped()) return;
            ++ticksStopped;
            if (ticksStopped == kTicks) {
                acted = true;
                if (ender == "Cancel")
                    MainForm->CancelButton->click();
                else if (ender == "close")
                    MainForm->close();
                else
                    std::raise(SIGTERM);
            } else if (ticksStopped == 2 * kTicks) {
                if (ender == "close") {
                    // The close waits for the batch, which waits for the server: let it answer.
                    runningAfterClose = MainForm->Jobs().Batch().Running();
                    stopped.Resume();
                } else if (!MainForm->Jobs().Batch().Running()) {
                    batchEndedWhileStopped = true;
                    if (ender == "Cancel") MainForm->close();
                }
            }
        });
        auto pending = std::make_shared<bool>(true);
        QObject::connect(MainForm->ReadProgress, &QProgressBar::valueChanged, MainForm, [&, pending](int value) {
            if (value <= 0 || !*pending) return;
            *pending = false;
            QVERIFY(stopped.Stop());
            heartbeat.start(20);
        });
        QVERIFY(SendDrop(*MainForm, {FileUrl(source)}));
        QCOMPARE(program.Run(), 0);
        const bool endedWhileStopped = stopped.Stopped();
        stopped.Resume();

        QVERIFY2(acted, "the window stopped answering while the server was stopped");
        QVERIFY2(!stopped.TimedOut(), "the program did not end while the server was stopped");
        QVERIFY(dialogs.shown.empty());
        QCOMPARE(testing_gzip::ReadAll(served), bytes);
        if (ender == "close") {
            // Once the batch has ended, as always: the file done whole, then the program's end.
            QVERIFY(runningAfterClose);
            QVERIFY(HoldsExactly(served + ".gz", bytes));
        } else {
            if (ender == "Cancel") QVERIFY(batchEndedWhileStopped);
            QVERIFY(endedWhileStopped);
            QVERIFY(!Exists(served + ".gz"));
            // Nothing partial under any name: the folder holds the source alone.
            QCOMPARE(QDir(QString::fromStdString(share.BackingPath())).entryList(QDir::Files | QDir::Hidden).size(), 1);
        }
    }
};

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    TStoppedServerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "stopped_server_test.moc"
