// The program around the window: start-up without a component, escaping exceptions, and how it
// ends on a close, a signal or the end of the session.
#include "shell_fixtures.h"

#include "jobs/texts.h"

#include "platform/exceptions.h"
#include "shell/application.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <memory>

#include <sys/types.h>

Q_DECLARE_METATYPE(TQuestionAnswer)

namespace {

bool AnyMainFormWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<TMainForm*>(widget)) return true;
    return false;
}

// An object whose every event handler fails, as a component path answered Yes would.
class TThrowingObject : public QObject {
public:
    int seen = 0;
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        ++seen;
        throw Exception("handler failed " + std::to_string(seen));
    }
};

// Whether the process has its own handler for `signalNumber`, from its status in /proc.
bool CatchesSignal(qint64 pid, int signalNumber) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:")) {
            const unsigned long long mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
            return (mask >> (signalNumber - 1)) & 1u;
        }
    return false;
}

}  // namespace

class TProgramTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::string PathOf(const char* name) const { return dir_->filePath(QString::fromUtf8(name)).toStdString(); }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() { dir_.reset(); }

    void startWithoutComponent_data() {
        QTest::addColumn<QList<TQuestionAnswer>>("answers");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<bool>("window");
        using A = TQuestionAnswer;
        QTest::newRow("Yes: no window") << QList<A>{A::Yes} << QStringList{"question", "error"} << false;
        QTest::newRow("No, assertion Yes: no window")
            << QList<A>{A::No, A::Yes} << QStringList{"question", "question", "error"} << false;
        QTest::newRow("No twice: a window without component")
            << QList<A>{A::No, A::No} << QStringList{"question", "question"} << true;
    }
    void startWithoutComponent() {
        QFETCH(QList<TQuestionAnswer>, answers);
        QFETCH(QStringList, kinds);
        QFETCH(bool, window);
        const int depthBefore = CoInitializeDepth();
        TRecordingDialogs dialogs;
        dialogs.answers.assign(answers.begin(), answers.end());
        {
            // An empty folder stands for an installation that lacks lib/wemble.
            TWembleProgram program(dialogs, std::make_unique<TComponentFactory>(dir_->path().toStdString()));
            QCOMPARE(program.CreateMainForm(), window);
            QCOMPARE(QGuiApplication::applicationDisplayName(), QString("WEMBLE"));
            QCOMPARE(dialogs.Kinds(), kinds);
            QCOMPARE(dialogs.shown[0].caption, QString("HRCHECK: "));
            QVERIFY(dialogs.shown[0].text.contains("Create(intfObj)"));
            if (kinds.size() > 1 && kinds[1] == "question") {
                QCOMPARE(dialogs.shown[1].caption, QString("_ASSERTE: "));
                QVERIFY(dialogs.shown[1].text.contains("intf != 0"));
            }
            if (!window) {
                // The exception display shows what the answered check raised.
                QCOMPARE(dialogs.shown.back().caption, QString("WEMBLE"));
                QVERIFY(dialogs.shown.back().text.contains(kinds.size() == 2 ? "Create(intfObj)" : "intf != 0"));
            }
            QCOMPARE(MainForm != nullptr, window);
            QCOMPARE(AnyMainFormWindow(), window);
            if (window) {
                QVERIFY(!MainForm->Deflater);
                QCOMPARE(CoInitializeDepth(), depthBefore + 2);  // ours and the window module's
            }
        }
        QVERIFY(!MainForm);
        QCOMPARE(CoInitializeDepth(), depthBefore);
    }

    void escapingExceptionIsShownAndLoopGoesOn() {
        TRecordingDialogs dialogs;
        TWembleProgram program(dialogs, std::make_unique<TFakeComponentFactory>());
        TThrowingObject object;
        QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
        QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        QCOMPARE(object.seen, 2);
        QCOMPARE(dialogs.Kinds(), (QStringList{"error", "error"}));
        QCOMPARE(dialogs.shown[0].caption, QString("WEMBLE"));
        QCOMPARE(dialogs.shown[1].text, QString("handler failed 2"));
    }

    // The window's close box, a signal: the batch under way returns first, then the loop ends.
    void endingDuringBatch_data() {
        QTest::addColumn<int>("signalNumber");  // 0: the close box
        QTest::addColumn<bool>("canceled");
        QTest::newRow("close") << 0 << false;
        QTest::newRow("SIGTERM") << int(SIGTERM) << true;
        QTest::newRow("SIGINT") << int(SIGINT) << true;
        QTest::newRow("SIGHUP") << int(SIGHUP) << true;
    }
    void endingDuringBatch() {
        QFETCH(int, signalNumber);
        QFETCH(bool, canceled);
        TRecordingDialogs dialogs;
        TWembleProgram program(dialogs, std::make_unique<TFakeComponentFactory>());
        QVERIFY(program.CreateMainForm());
        const std::string big = PathOf("big.bin"), next = PathOf("next.bin"), queued = PathOf("queued.bin");
        const auto bigBytes = MakeFile(big, 4000000, 1);
        const auto nextBytes = MakeFile(next, 1000, 2);
        MakeFile(queued, 1000, 3);

        bool closeRefused = false, shownMeanwhile = false;
        auto pending = std::make_shared<bool>(true);
        QObject::connect(MainForm->ReadProgress, &QProgressBar::valueChanged, MainForm, [&, pending](int value) {
            if (value <= 0 || !*pending) return;
            *pending = false;
            QTimer::singleShot(0, MainForm, [&] {
                SendDrop(*MainForm, {FileUrl(queued)});
                QCoreApplication::sendPostedEvents(MainForm, TDropFilesEvent::EventType());
                if (signalNumber == 0) {
                    closeRefused = !MainForm->close();
                } else {
                    std::raise(signalNumber);
                }
            });
            QTimer::singleShot(0, MainForm, [&] { shownMeanwhile = MainForm->isVisible(); });
        });
        QVERIFY(SendDrop(*MainForm, {FileUrl(big), FileUrl(next)}));
        QCOMPARE(program.Run(), 0);

        QVERIFY(shownMeanwhile);
        if (signalNumber == 0) QVERIFY(closeRefused);
        QCOMPARE(MainForm->Canceled, canceled);
        QVERIFY(!MainForm->Jobs().Batch().Running());
        QVERIFY(!Exists(queued + ".gz"));
        QCOMPARE(testing_gzip::ReadAll(big), bigBytes);
        if (canceled) {
            QVERIFY(!Exists(big + ".gz"));
            QVERIFY(!Exists(next + ".gz"));
            QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
        } else {
            QVERIFY(HoldsExactly(big + ".gz", bigBytes));
            QVERIFY(HoldsExactly(next + ".gz", nextBytes));
        }
        QVERIFY(dialogs.shown.empty());
    }

    // A close during a batch holds the quit until the batch returns, so a later file's failure
    // is still shown to the user.
    void closeDuringBatchStillShowsLaterWarnings() {
        TRecordingDialogs dialogs;
        TWembleProgram program(dialogs, std::make_unique<TFakeComponentFactory>());
        QVERIFY(program.CreateMainForm());
        const std::string big = PathOf("big.bin"), missing = PathOf("missing.bin");
        const auto bigBytes = MakeFile(big, 4000000, 5);
        bool closeRefused = false;
        auto pending = std::make_shared<bool>(true);
        QObject::connect(MainForm->ReadProgress, &QProgressBar::valueChanged, MainForm, [&, pending](int value) {
            if (value <= 0 || !*pending) return;
            *pending = false;
            QTimer::singleShot(0, MainForm, [&] { closeRefused = !MainForm->close(); });
        });
        QVERIFY(SendDrop(*MainForm, {FileUrl(big), FileUrl(missing)}));
        QCOMPARE(program.Run(), 0);

        QVERIFY(closeRefused);
        QVERIFY(HoldsExactly(big + ".gz", bigBytes));
        QCOMPARE(dialogs.Kinds(), QStringList{"warning"});
        QCOMPARE(dialogs.shown[0].caption, QString("警告"));
        QCOMPARE(dialogs.shown[0].text, QString::fromStdString(texts::CannotOpen(missing, texts::SystemCause(ENOENT))));
    }

    // Ten thousand files in one drop: every one compressed, and the window answers meanwhile.
    void tenThousandFilesInOneDrop() {
        TRecordingDialogs dialogs;
        TWembleProgram program(dialogs, std::make_unique<TFakeComponentFactory>());
        QVERIFY(program.CreateMainForm());
        QList<QUrl> urls;
        std::vector<std::string> paths;
        for (int i = 0; i < 10000; ++i) {
            paths.push_back(PathOf(("f" + std::to_string(i)).c_str()));
            MakeFile(paths.back(), 100 + i % 3000, static_cast<unsigned>(i));
            urls << FileUrl(paths.back());
        }
        int ticks = 0;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, MainForm, [&] { ++ticks; });
        heartbeat.start(20);
        // A close from inside the batch, which then runs to its end before the program does.
        auto pending = std::make_shared<bool>(true);
        QObject::connect(MainForm->ReadProgress, &QProgressBar::valueChanged, MainForm, [pending](int value) {
            if (value <= 0 || !*pending) return;
            *pending = false;
            QTimer::singleShot(0, MainForm, [] { MainForm->close(); });
        });
        QVERIFY(SendDrop(*MainForm, urls));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(program.Run(), 0);

        QVERIFY(dialogs.shown.empty());
        // Timers kept firing while the batch ran: the window never stopped answering.
        QVERIFY2(ticks >= clock.elapsed() / 20 / 4,
                 qPrintable(QString("%1 ticks in %2 ms").arg(ticks).arg(clock.elapsed())));
        for (const std::string& path : paths) {
            const auto inflated = testing_gzip::Inflate(testing_gzip::ReadAll(path + ".gz"), 31);
            QVERIFY2(inflated && *inflated == testing_gzip::ReadAll(path), path.c_str());
        }
        // And gzip agrees, in one process for all of them: ten thousand of its starts would take
        // most of the test's time on a loaded machine.
        const std::string all = "cd '" + dir_->path().toStdString() + "' && gzip -t -- f*.gz";
        QCOMPARE(std::system(all.c_str()), 0);
    }

    // A signal ends the program from wherever it is; a close ends it once the batch has
    // returned. A box that waits is closed by a signal (the batch is then cancelled) and left to
    // its user by a close.
    void endingFromAnyState_data() {
        QTest::addColumn<QString>("state");  // idle, batch, warning, question
        // 0: the close box; -1: the window system's close of the window itself, which a Wayland
        // compositor's close comes as, and which a modal box must not swallow either.
        QTest::addColumn<int>("ender");
        QTest::addColumn<bool>("realBoxes");
        for (const char* state : {"idle", "batch", "warning", "question"})
            for (const auto& [name, ender] :
                 {std::pair{"close", 0}, {"SIGTERM", int(SIGTERM)}, {"SIGINT", int(SIGINT)}, {"SIGHUP", int(SIGHUP)}})
                QTest::newRow(qPrintable(QString("%1, %2").arg(state, name))) << QString(state) << ender << false;
        QTest::newRow("warning, close, real box") << QString("warning") << 0 << true;
        QTest::newRow("batch, window close") << QString("batch") << -1 << false;
        QTest::newRow("warning, window close, real box") << QString("warning") << -1 << true;
        QTest::newRow("warning, SIGTERM, real box") << QString("warning") << int(SIGTERM) << true;
        QTest::newRow("warning, SIGHUP, real box") << QString("warning") << int(SIGHUP) << true;
    }
    void endingFromAnyState() {
        QFETCH(QString, state);
        QFETCH(int, ender);
        QFETCH(bool, realBoxes);
        const bool signal = ender > 0;
        TRecordingDialogs recording;
        IDialogs& dialogs = realBoxes ? MessageBoxDialogs() : static_cast<IDialogs&>(recording);
        auto factory = std::make_unique<TFakeComponentFactory>();
        if (state == "question") {
            // A window without its component asks about every file it is given.
            factory->results = {REGDB_E_CLASSNOTREG};
            recording.answers = {TQuestionAnswer::No, TQuestionAnswer::No};
        }
        TWembleProgram program(dialogs, std::move(factory));
        QVERIFY(program.CreateMainForm());
        recording.shown.clear();
        recording.waitForAnswer = true;

        const std::string a = PathOf("a.bin"), b = PathOf("b.bin"), missing = PathOf("missing.bin");
        const auto aBytes = MakeFile(a, state == "batch" ? 4000000 : 1000, 1);
        const auto bBytes = MakeFile(b, 1000, 2);
        QList<QUrl> drop = {FileUrl(a), FileUrl(b)};
        if (state == "warning") drop.insert(1, FileUrl(missing));

        bool ended = false, closeRefused = false, boxStayed = false;
        QElapsedTimer sinceEnd;
        auto end = [&] {
            ended = true;
            sinceEnd.start();
            if (signal)
                std::raise(ender);
            else if (ender == 0)
                closeRefused = !MainForm->close();
            else
                closeRefused = !MainForm->windowHandle()->close();
        };
        // After a close the box is still there for its user, who then answers it.
        auto answerAfterClose = [&] {
            QTimer::singleShot(50, MainForm, [&] {
                if (realBoxes) {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    boxStayed = box && box->isVisible();
                    if (box) box->button(QMessageBox::Ok)->click();
                } else {
                    boxStayed = recording.Waiting() == 1;
                    recording.waitForAnswer = false;
                    recording.AnswerWaiting();
                }
            });
        };
        std::function<void()> whenBoxIsUp;
        if (state == "idle") {
            QTimer::singleShot(0, MainForm, end);
        } else if (state == "batch") {
            auto pending = std::make_shared<bool>(true);
            QObject::connect(MainForm->ReadProgress, &QProgressBar::valueChanged, MainForm, [&, pending](int value) {
                if (value <= 0 || !*pending) return;
                *pending = false;
                QTimer::singleShot(0, MainForm, end);
            });
        } else if (realBoxes) {
            whenBoxIsUp = [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || !box->isVisible()) {
                    QTimer::singleShot(10, MainForm, whenBoxIsUp);
                    return;
                }
                end();
                if (!signal) answerAfterClose();
            };
            QTimer::singleShot(0, MainForm, whenBoxIsUp);
        } else {
            recording.onShow = [&](const TDialogRecord&) {
                if (ended) return;
                QTimer::singleShot(0, MainForm, [&] {
                    end();
                    if (!signal) answerAfterClose();
                });
            };
        }
        // A program that does not end is unstuck after a while, so the test can report it.
        bool hung = false;
        QTimer watchdog;
        QObject::connect(&watchdog, &QTimer::timeout, MainForm, [&] {
            hung = true;
            recording.waitForAnswer = false;
            recording.CloseWaiting();
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(QMessageBox::Ok);
            MainForm->RequestEnd(true);
        });
        watchdog.start(10000);

        if (state != "idle") QVERIFY(SendDrop(*MainForm, drop));
        QCOMPARE(program.Run(), 0);
        watchdog.stop();

        QVERIFY(ended);
        QVERIFY(!hung);
        QVERIFY2(sinceEnd.elapsed() < 5000, qPrintable(QString("ended %1 ms after").arg(sinceEnd.elapsed())));
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!MainForm->Jobs().Batch().Running());
        QCOMPARE(testing_gzip::ReadAll(a), aBytes);
        QCOMPARE(testing_gzip::ReadAll(b), bBytes);
        if (state != "idle" && !signal) {
            QVERIFY(closeRefused);
            if (state != "batch") QVERIFY(boxStayed);
        }
        // What the batch made: a finished first file stays, nothing after the ending does, and
        // no temporary is left anywhere.
        QStringList expected = {"a.bin", "b.bin"};
        if (state == "warning" || (state == "batch" && !signal)) expected << "a.bin.gz";
        if ((state == "warning" || state == "batch") && !signal) expected << "b.bin.gz";
        expected.sort();
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        for (const auto& [path, bytes] : {std::pair{a, aBytes}, {b, bBytes}})
            if (Exists(path + ".gz")) QVERIFY(HoldsExactly(path + ".gz", bytes));
        if (!realBoxes) {
            QCOMPARE(recording.closedByProgram, (signal && state != "idle" && state != "batch") ? 1 : 0);
            // After a signal no more boxes come; after a close every file still has its say.
            const qsizetype boxes = state == "warning" ? 1 : state == "question" ? (signal ? 1 : 2) : 0;
            QCOMPARE(recording.shown.size(), std::size_t(boxes));
        }
    }

    void installedProgramEndsOnSigterm() {
        const QString bin = QCoreApplication::applicationDirPath();
        const QString module = bin + "/../lib/wemble/" + QString::fromStdString(GuidToString(CLSID_Deflater)) + ".so";
        if (!QFile::exists(module)) QSKIP("the component module is not built beside the program");
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        // A path on the command line is no input: nothing may come of it.
        const std::string ignored = PathOf("ignored.txt");
        MakeFile(ignored, 100);
        process.start(bin + "/wemble", {QString::fromStdString(ignored)});
        QVERIFY(process.waitForStarted());
        while (!CatchesSignal(process.processId(), SIGTERM)) {
            QVERIFY2(process.state() == QProcess::Running, process.readAllStandardError().constData());
            QTest::qWait(10);
        }
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(-1));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(!Exists(ignored + ".gz"));
    }
};

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    TProgramTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "program_test.moc"
