// The program on a session bus: its name, the org.freedesktop.Application calls on the real
// window, and a second start handing over. Run under a bus of its own (dbus-run-session).
#include "shell_fixtures.h"
#include "uri_bytes.h"

#include "jobs/texts.h"
#include "shell/application.h"
#include "shell/desktop/application_adaptor.h"
#include "shell/desktop/application_bus.h"
#include "shell/desktop/form_activation.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {

const QString kName = QStringLiteral("io.github.wemble.wemble");
const QString kPath = QStringLiteral("/io/github/wemble/wemble");
const QString kInterface = QStringLiteral("org.freedesktop.Application");

QString NameOwner() {
    const QDBusReply<QString> owner = QDBusConnection::sessionBus().interface()->serviceOwner(kName);
    return owner.isValid() ? owner.value() : QString();
}

// Counts what reaches it; serves from the other owner's thread.
class TCountingTarget final : public IActivationTarget {
public:
    std::atomic<int> raised{0};
    void Raise() override { ++raised; }
    void OpenUris(const QList<QByteArray>&) override { ++raised; }
};

// Another start of the program, as far as the bus can tell: a connection of its own holding the
// name, served on a thread of its own (a second start's call blocks the caller's thread).
class TOtherOwner {
public:
    enum class TKind { Window, Starting, Silent };

    explicit TOtherOwner(TKind kind) : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "other")) {
        if (kind != TKind::Silent) {
            auto* adaptor = new TApplicationAdaptor(host_, connection_);
            if (kind == TKind::Window) adaptor->SetTarget(&target);
            connection_.registerObject(kPath, host_, QDBusConnection::ExportAdaptors);
            host_->moveToThread(&thread_);
            thread_.start();
        }
        connection_.interface()->registerService(kName, QDBusConnectionInterface::DontQueueService);
    }
    ~TOtherOwner() {
        connection_.unregisterObject(kPath);
        connection_.interface()->unregisterService(kName);
        // The host goes on its own thread, as the thread finishes.
        if (thread_.isRunning())
            host_->deleteLater();
        else
            delete host_;
        thread_.quit();
        thread_.wait();
        QDBusConnection::disconnectFromBus("other");
    }
    QString Base() const { return connection_.baseService(); }

    TCountingTarget target;

private:
    QDBusConnection connection_;
    QThread thread_;
    QObject* host_ = new QObject;
};

}  // namespace

class TApplicationBusTest : public QObject {
    Q_OBJECT

    TRecordingDialogs dialogs_;
    std::unique_ptr<TFakeComponentFactory> factory_;
    std::unique_ptr<TMainForm> form_;
    std::unique_ptr<TFormActivation> activation_;
    std::unique_ptr<TApplicationBus> bus_;
    std::unique_ptr<QTemporaryDir> dir_;

    std::string PathOf(const char* name) const { return dir_->filePath(QString::fromUtf8(name)).toStdString(); }

    // Calls the program as a file manager would, from a connection of its own, and waits for the
    // answer with the event loop running, as the program's own loop runs.
    QDBusMessage Call(const QString& method, const QVariantList& arguments) {
        QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "client");
        QDBusMessage call = QDBusMessage::createMethodCall(kName, kPath, kInterface, method);
        call.setArguments(arguments);
        QDBusPendingCallWatcher watcher(client.asyncCall(call));
        if (!QTest::qWaitFor([&] { return watcher.isFinished(); }, 10000)) return {};
        return watcher.reply();
    }

private slots:
    void initTestCase() { QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session"); }

    void init() {
        dialogs_ = {};
        factory_ = std::make_unique<TFakeComponentFactory>();
        form_ = std::make_unique<TMainForm>(nullptr, *factory_, dialogs_);
        activation_ = std::make_unique<TFormActivation>(*form_);
        bus_ = std::make_unique<TApplicationBus>();
        dir_ = std::make_unique<QTemporaryDir>();
    }
    void cleanup() {
        bus_.reset();
        activation_.reset();
        form_.reset();
        factory_.reset();
        dir_.reset();
    }

    // The first start owns the name; later starts hand over to a program with a window, run by
    // themselves beside one still asking about its component, and end when the owner answers
    // nothing sensible.
    void secondStart_data() {
        QTest::addColumn<int>("other");  // -1: none
        QTest::addColumn<bool>("runs");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<int>("raised");
        QTest::newRow("first start") << -1 << true << true << 0;
        QTest::newRow("beside a window: hands over") << int(TOtherOwner::TKind::Window) << false << false << 1;
        QTest::newRow("beside a start-up: runs alone") << int(TOtherOwner::TKind::Starting) << true << false << 0;
        QTest::newRow("beside a stranger: ends") << int(TOtherOwner::TKind::Silent) << false << false << 0;
    }
    void secondStart() {
        QFETCH(int, other);
        QFETCH(bool, runs);
        QFETCH(bool, owner);
        QFETCH(int, raised);
        std::unique_ptr<TOtherOwner> running;
        if (other >= 0) running = std::make_unique<TOtherOwner>(static_cast<TOtherOwner::TKind>(other));
        QCOMPARE(bus_->ClaimOrHandOver(), runs);
        QCOMPARE(bus_->Owner(), owner);
        // A start that ends without handing over keeps why, for its box.
        QCOMPARE(!bus_->Error().isEmpty(), !runs && raised == 0);
        QCOMPARE(NameOwner(), owner ? QDBusConnection::sessionBus().baseService() : running ? running->Base() : QString());
        if (running) QCOMPARE(running->target.raised.load(), raised);
        bus_->Release();
        QVERIFY(running || NameOwner().isEmpty());
    }

    // What a second start makes of the owner's answer: only an owner that has left the bus lets
    // it run; one that is there but answers wrongly or not at all (a hang, after the timeout) ends it.
    void handOverOutcome_data() {
        QTest::addColumn<QString>("error");  // empty: a reply
        QTest::addColumn<bool>("ownerStays");
        QTest::addColumn<int>("outcome");
        using H = TApplicationBus::THandOver;
        const QString noReply = QStringLiteral("org.freedesktop.DBus.Error.NoReply");
        QTest::newRow("answered") << QString() << true << int(H::Answered);
        QTest::newRow("still starting") << QString::fromLatin1(TApplicationAdaptor::kNoWindowError) << true
                                        << int(H::NoWindow);
        QTest::newRow("ended before answering") << noReply << false << int(H::Gone);
        QTest::newRow("hangs") << noReply << true << int(H::Failed);
        QTest::newRow("left the name") << QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") << false
                                       << int(H::Gone);
        QTest::newRow("no such object") << QStringLiteral("org.freedesktop.DBus.Error.UnknownObject") << true
                                        << int(H::Failed);
    }
    void handOverOutcome() {
        QFETCH(QString, error);
        QFETCH(bool, ownerStays);
        QFETCH(int, outcome);
        const QDBusMessage call = QDBusMessage::createMethodCall(kName, kPath, kInterface, "Activate");
        const QDBusMessage reply = error.isEmpty() ? call.createReply() : call.createErrorReply(error, "why");
        QCOMPARE(int(TApplicationBus::OutcomeOf(reply, ownerStays)), outcome);
    }

    // Open is a drop of the URIs: the local files are compressed, and what a drop refuses is
    // refused with the same warning, the files after it still done.
    void openIsDrop() {
        QVERIFY(bus_->ClaimOrHandOver());
        bus_->Attach(activation_.get());
        const std::string a = PathOf("a b.txt"), b = PathOf("caf\xe9.bin"), report = PathOf("report.txt");
        const auto aBytes = MakeFile(a, 30000, 1);
        const auto bBytes = MakeFile(b, 5000, 2);
        const auto reportBytes = MakeFile(report, 100, 3);
        const QString sftp = QStringLiteral("sftp://host.example/home/me/notes.txt");
        const QString query = QString::fromLatin1(FileUrl(report).toEncoded()) + "?page=2";
        const QString fragment = QString::fromLatin1(FileUrl(report).toEncoded()) + "#top";
        // Neither a file: URI without an absolute path nor a bare relative name is taken from
        // the program's own folder, where a file of that name waits.
        const QString relative = QStringLiteral("file:report.txt"), bare = QStringLiteral("report.txt");
        const TWorkingFolder here(dir_->path().toStdString());
        const QStringList uris{QString::fromLatin1(FileUrl(a).toEncoded()), sftp, query,
                               QString::fromLatin1(FileUrl(b).toEncoded()), fragment, relative, bare};
        const QDBusMessage reply = Call("Open", {uris, QVariantMap()});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        RunPostedDrops(*form_);

        QVERIFY(HoldsExactly(a + ".gz", aBytes));
        QVERIFY(HoldsExactly(b + ".gz", bBytes));
        QVERIFY(!Exists(report + ".gz"));
        QCOMPARE(testing_gzip::ReadAll(report), reportBytes);
        QCOMPARE(dialogs_.Kinds(), (QStringList{"warning", "warning", "warning", "warning", "warning"}));
        QCOMPARE(dialogs_.shown[0].text,
                 QString::fromStdString(texts::CannotOpen(sftp.toStdString(), texts::NotALocalFile())));
        QCOMPARE(dialogs_.shown[1].text,
                 QString::fromStdString(texts::CannotOpen(query.toStdString(), texts::QueryOrFragment())));
        QCOMPARE(dialogs_.shown[2].text,
                 QString::fromStdString(texts::CannotOpen(fragment.toStdString(), texts::QueryOrFragment())));
        for (int i = 3; i < 5; ++i)
            QCOMPARE(dialogs_.shown[i].text,
                     QString::fromStdString(texts::CannotOpen((i == 3 ? relative : bare).toStdString(),
                                                              texts::NotAnAbsolutePath())));
        QVERIFY(form_->isVisible());
    }

    // Open's URIs are the bus's strings, so only the URIs that are UTF-8 can come this way; each
    // names its file as a dropped one does, an escaped byte being that byte, and no other file.
    void openUriBytesNameTheirFile_data() {
        QTest::addColumn<int>("index");
        for (std::size_t index = 0; index < uri_bytes::Cases().size(); ++index)
            if (uri_bytes::IsUtf8(uri_bytes::UriOf(uri_bytes::Cases()[index], QStringLiteral("/t"))))
                QTest::addRow("%s", uri_bytes::Cases()[index].row) << int(index);
    }
    void openUriBytesNameTheirFile() {
        QFETCH(int, index);
        const uri_bytes::TCase& item = uri_bytes::Cases()[static_cast<std::size_t>(index)];
        QVERIFY(bus_->ClaimOrHandOver());
        bus_->Attach(activation_.get());
        const std::string folder = dir_->path().toStdString();
        const uri_bytes::TEmptiedAfter emptied(folder);
        const auto made = uri_bytes::MakeFiles(folder);
        const QByteArray uri = uri_bytes::UriOf(item, dir_->path());
        QCOMPARE(Call("Open", {QStringList{QString::fromUtf8(uri)}, QVariantMap()}).type(), QDBusMessage::ReplyMessage);
        RunPostedDrops(*form_);

        const std::string wrong = uri_bytes::WhatWentWrong(folder, made, item.target);
        QVERIFY2(wrong.empty(), wrong.c_str());
        if (item.target.empty()) {
            QCOMPARE(dialogs_.Kinds(), QStringList{"warning"});
            QCOMPARE(dialogs_.shown[0].text,
                     QString::fromStdString(texts::CannotOpen(uri.toStdString(), texts::NotALocalFile())));
        } else {
            QVERIFY(dialogs_.shown.empty());
        }
    }

    // During a batch an Open waits behind it, as a drop does, and runs after it.
    void openDuringBatchIsQueued() {
        QVERIFY(bus_->ClaimOrHandOver());
        bus_->Attach(activation_.get());
        const std::string first = PathOf("first.bin"), later = PathOf("later.bin");
        const auto firstBytes = MakeFile(first, 1000, 4);
        const auto laterBytes = MakeFile(later, 1000, 5);
        // The batch's warning for a missing file waits for its user; the Open comes meanwhile.
        dialogs_.waitForAnswer = true;
        bool queuedDuringBatch = false, laterDoneTooSoon = false;
        dialogs_.onShow = [&](const TDialogRecord&) {
            QTimer::singleShot(0, [&] {
                const QDBusMessage reply = Call("Open", {QStringList{QString::fromLatin1(FileUrl(later).toEncoded())}, QVariantMap()});
                RunPostedDrops(*form_);
                queuedDuringBatch = reply.type() == QDBusMessage::ReplyMessage && form_->Jobs().Batch().Running() &&
                                    form_->Jobs().Batch().Waiting() == 1;
                laterDoneTooSoon = Exists(later + ".gz");
                dialogs_.AnswerWaiting();
            });
        };
        QVERIFY(SendDrop(*form_, {FileUrl(PathOf("missing.bin")), FileUrl(first)}));
        RunPostedDrops(*form_);

        QVERIFY(queuedDuringBatch);
        QVERIFY(!laterDoneTooSoon);
        QVERIFY(HoldsExactly(first + ".gz", firstBytes));
        QVERIFY(HoldsExactly(later + ".gz", laterBytes));
        QCOMPARE(form_->Jobs().Batch().Waiting(), std::size_t(0));
        QCOMPARE(dialogs_.Kinds(), QStringList{"warning"});
    }

    // Activate brings a minimised window back; before there is a window, both calls fail and say
    // so; ActivateAction does nothing, window or not.
    void activate() {
        QVERIFY(bus_->ClaimOrHandOver());
        QCOMPARE(Call("Activate", {QVariantMap()}).errorName(), QString::fromLatin1(TApplicationAdaptor::kNoWindowError));
        QCOMPARE(Call("Open", {QStringList{QString::fromLatin1(FileUrl(PathOf("x")).toEncoded())}, QVariantMap()}).errorName(),
                 QString::fromLatin1(TApplicationAdaptor::kNoWindowError));
        QCOMPARE(Call("ActivateAction", {QString("quit"), QVariantList(), QVariantMap()}).type(), QDBusMessage::ReplyMessage);
        QVERIFY(!form_->isVisible());

        bus_->Attach(activation_.get());
        form_->showMinimized();
        QVERIFY(form_->windowState() & Qt::WindowMinimized);
        QCOMPARE(Call("ActivateAction", {QString("quit"), QVariantList(), QVariantMap()}).type(), QDBusMessage::ReplyMessage);
        QVERIFY(form_->windowState() & Qt::WindowMinimized);
        QCOMPARE(Call("Activate", {QVariantMap()}).type(), QDBusMessage::ReplyMessage);
        QVERIFY(!(form_->windowState() & Qt::WindowMinimized));
        QVERIFY(form_->isVisible());
        QVERIFY(dialogs_.shown.empty());
    }

    // A start that cannot build its window gives the name up before its report, and not before its
    // questions: meanwhile another start runs and reports for itself.
    void failedStartGivesNameUpBeforeReport() {
        form_.reset();
        QTemporaryDir empty;  // an installation without lib/wemble
        TRecordingDialogs dialogs;
        dialogs.answers = {TQuestionAnswer::Yes};
        QStringList ownedWhileShown;
        dialogs.onShow = [&](const TDialogRecord& record) {
            ownedWhileShown << record.kind + (NameOwner().isEmpty() ? ": free" : ": owned");
        };
        QVERIFY(bus_->ClaimOrHandOver());
        {
            TWembleProgram program(dialogs, std::make_unique<TComponentFactory>(empty.path().toStdString()));
            QVERIFY(!program.CreateMainForm([this] { bus_->Release(); }));
        }
        QCOMPARE(ownedWhileShown, (QStringList{"question: owned", "error: free"}));
    }
};

QTEST_MAIN(TApplicationBusTest)
#include "application_bus_test.moc"
